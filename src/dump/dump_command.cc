// SPDX-License-Identifier: MIT
#include "dump/dump_command.h"

#include "dump/dump_diff.h"
#include "dump/dump_extract.h"
#include "dump/dump_list.h"
#include "dump/dump_print.h"
#include "dump/dump_text.h"
#include "dump/dump_tree.h"
#include "tool_common/checked_file.h"
#include "tool_common/command_line.h"
#include "tool_common/tool_console.h"
#include "version/marvek_version.h"

namespace marvek {
namespace {

// Turns one command line into one run of a dump command and its exit code. RunMarvekDump matches
// the words against the command table and sends diff to DiffFiles, which opens its two files
// itself. The other commands go to RunDumpCommand, which opens the single source, lets RunOnSource
// pick the routine for it, and passes the collected output on once reading has ended. Messages
// about trouble go to err instead and are not held back with the listing.
constexpr std::string_view kVersion = "marvek-dump " MARVEK_VERSION "\n";

// Repeats by hand what the code decides elsewhere, such as the default key "Txt" in RunOnSource
// and the exit codes, so a change there needs one here too.
constexpr std::string_view kUsage =
    "Usage: marvek-dump list FILE\n"
    "       marvek-dump text FILE [KEY]\n"
    "       marvek-dump tree FILE [KEY]\n"
    "       marvek-dump extract FILE DIR\n"
    "       marvek-dump print FILE\n"
    "       marvek-dump diff FILE1 FILE2\n"
    "       marvek-dump --help | -h | --version\n"
    "\n"
    "  list  the items of a resource file, one line each (key, position, size,\n"
    "        type), or the object record that a stream file holds\n"
    "  text  the lines of a StringList, each followed by CR LF; compiling them\n"
    "        with marvek gives the same item or stream file again\n"
    "  tree  the whole object record as an indented tree\n"
    "  extract  every StringList item as a text file in the folder DIR, named\n"
    "        KEY.txt (bytes that cannot stand in a file name as %HH, a name\n"
    "        too long made short with a hash of the key), or the list of a\n"
    "        stream file, named after the file; each compiles back to the\n"
    "        same item; DIR/items.list names each text and its key\n"
    "  print  every item's key and what it holds, then its lines indented:\n"
    "        the whole file as text, to read or for git diff (textconv)\n"
    "  diff  the items added, removed and changed from FILE1 to FILE2, one line\n"
    "        each in key order (a change names the line counts and the first\n"
    "        line that differs); exit code 0 the same items, 1 not, 2 trouble\n"
    "  KEY   the item of a resource file, \"Txt\" when not given; a stream file\n"
    "        holds one record and takes no key\n"
    "\n"
    "Exit codes: 0 success, 1 the file cannot be opened, holds no such item or\n"
    "is damaged (extract: or an item could not be written), 2 wrong usage.\n";

// In the order of DumpCommand.
constexpr ToolCommand kCommands[] = {
    {"list", 1, 1, {}, "list takes a file and no key"},
    {"text", 1, 2, {}, "too many arguments"},
    {"tree", 1, 2, {}, "too many arguments"},
    {"extract", 2, 2, "extract takes a file and a folder", "too many arguments"},
    {"print", 1, 1, {}, "print takes a file and no key"},
    {"diff", 2, 2, "diff takes two files", "diff takes two files"},
};

}  // namespace

namespace {

// Needs a source that is open and was made with this same err, because a message begun by
// source.Problem() is continued on err directly. A null key means that none was given; Extract
// dereferences key, so there it must not be null.
int RunOnSource(DumpCommand command, CheckedFile& source, const std::string_view* key, TextWriter& out,
                TextWriter& err) {
  // Leaves before itemKey is built: the operand is a folder here, and RunMarvekDump does not hold
  // it to the length limit of a key.
  if (command == DumpCommand::Extract) return ExtractItems(source, *key);
  if (command == DumpCommand::Print) return PrintWholeFile(source, out);
  LongString itemKey(key != nullptr ? *key : std::string_view("Txt"));
  // Stays null for list and for a stream file, where there is no item to choose. Otherwise it
  // points at the local itemKey, so it is valid only during this call.
  const LongString* chosen = nullptr;
  if (source.Kind() == FileKind::Resource && command != DumpCommand::List) {
    chosen = &itemKey;
  } else if (source.Kind() == FileKind::Stream && key != nullptr) {
    source.Problem().Put("a stream file holds one record and no items: no item ");
    err.PutQuoted(*key);
    source.EndProblem();
    return 1;
  }
  switch (command) {
    case DumpCommand::List:
      return ListFile(source, out);
    case DumpCommand::Text:
      return PrintText(source, chosen, out);
    case DumpCommand::Tree:
      return PrintTree(source, chosen, out);
    case DumpCommand::Extract:
    case DumpCommand::Print:
    case DumpCommand::Diff:
      break;
  }
  return 1;
}

}  // namespace

// The held output is passed on whatever the exit code, so lines printed before a failure still
// come out. DiffFiles, by contrast, drops them on trouble.
int RunDumpCommand(DumpCommand command, std::string_view file, const std::string_view* key, TextWriter& out,
                   TextWriter& err) {
  CheckedFile source(file, err, "marvek-dump");
  if (!source.Open()) return 1;
  // The listing is held until the file is read, and only then written, with
  // the lock released: a pager left open holds up no store.
  HeldText held;
  int exitCode = RunOnSource(command, source, key, held, err);
  source.EndReading();
  held.PassOn(out);
  return exitCode;
}

int RunMarvekDump(int argc, char** argv) {
  static ToolConsole console("marvek-dump");
  console.HandleHelpAndVersion(argc, argv, kUsage, kVersion);
  int found = FindCommand(console, argv[1], kCommands);
  // argc - 2 leaves out the program name and the command word: "marvek-dump text FILE KEY" has
  // argc 4 and so 2 operands, within the 1 to 2 that the table gives text.
  CheckOperandCount(console, kCommands[found], argc - 2);
  // The cast holds only while table and enum agree in order: "diff" is at index 5 of kCommands,
  // and DumpCommand::Diff has the value 5.
  auto command = static_cast<DumpCommand>(found);
  if (command == DumpCommand::Diff) console.End(DiffFiles(argv[2], argv[3], console.Out(), console.Err()));
  std::string_view key;
  if (argc == 4) key = argv[3];
  if (command != DumpCommand::Extract && key.size() > kLineCapacity) {
    console.WrongUsage("a key is at most 255 bytes long");
  }
  // Absence is told by the null pointer, not by an empty view: text FILE "" asks for the item with
  // the empty key, while text FILE asks for "Txt".
  console.End(RunDumpCommand(command, argv[2], argc == 4 ? &key : nullptr, console.Out(), console.Err()));
}

}  // namespace marvek
