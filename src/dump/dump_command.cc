#include "dump/dump_command.h"

#include <unistd.h>

#include "dump/dump_list.h"
#include "dump/dump_source.h"
#include "dump/dump_text.h"
#include "dump/dump_tree.h"
#include "collections/collection_registration.h"
#include "base/run_end.h"
#include "base/text_channel.h"
#include "lists/list_registration.h"

#include "version/marvek_version.h"

namespace marvek {
namespace {

constexpr std::string_view kVersion = "marvek-dump " MARVEK_VERSION "\n";

constexpr std::string_view kUsage =
    "Usage: marvek-dump list FILE\n"
    "       marvek-dump text FILE [KEY]\n"
    "       marvek-dump tree FILE [KEY]\n"
    "       marvek-dump --help | --version\n"
    "\n"
    "  list  the items of a resource file, one line each (key, position, size,\n"
    "        type), or the object record that a stream file holds\n"
    "  text  the lines of a StringList, each followed by CR LF; compiling them\n"
    "        with marvek gives the same item or stream file again\n"
    "  tree  the whole object record as an indented tree\n"
    "  KEY   the item of a resource file, \"Txt\" when not given; a stream file\n"
    "        holds one record and takes no key\n"
    "\n"
    "Exit codes: 0 success, 1 the file cannot be opened, holds no such item or\n"
    "is damaged, 2 wrong usage.\n";

constexpr int kWrongUsage = 2;

[[noreturn]] void End(int exitCode, FdWriter& out, FdWriter& err) {
  if (!out.Flush()) {
    err.Put("marvek-dump: cannot write standard output\n");
    if (exitCode == 0) exitCode = 1;
  }
  err.Flush();
  EndRun(exitCode);
}

[[noreturn]] void WrongUsage(std::string_view what, std::string_view word, FdWriter& out, FdWriter& err) {
  err.Put("marvek-dump: ");
  err.Put(what);
  if (!word.empty()) {
    err.Put(": ");
    err.PutQuoted(word);
  }
  err.Put("\nTry 'marvek-dump --help'.\n");
  End(kWrongUsage, out, err);
}

}  // namespace

int RunDumpCommand(DumpCommand command, std::string_view file, const std::string_view* key,
                   DumpWriter& out, DumpWriter& err) {
  DumpSource source(file, err);
  if (!source.Open()) return 1;
  LongString itemKey(key != nullptr ? *key : std::string_view("Txt"));
  const LongString* chosen = nullptr;
  if (source.Kind() == SourceKind::Resource && command != DumpCommand::List) {
    chosen = &itemKey;
  } else if (source.Kind() == SourceKind::Stream && key != nullptr) {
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
  }
  return 1;
}

int RunMarvekDump(int argc, char** argv) {
  StartRuntime();
  RegisterCollectionTypes();
  RegisterListTypes();
  static FdWriter out(STDOUT_FILENO);
  static FdWriter err(STDERR_FILENO);

  if (argc < 2 || std::string_view(argv[1]) == "--help") {
    if (argc > 2) WrongUsage("--help takes no arguments", {}, out, err);
    out.Put(kUsage);
    End(0, out, err);
  }
  std::string_view word(argv[1]);
  if (word == "--version") {
    if (argc > 2) WrongUsage("--version takes no arguments", {}, out, err);
    out.Put(kVersion);
    End(0, out, err);
  }
  DumpCommand command = DumpCommand::List;
  int most = 3;
  if (word == "list") {
    command = DumpCommand::List;
  } else if (word == "text") {
    command = DumpCommand::Text;
    most = 4;
  } else if (word == "tree") {
    command = DumpCommand::Tree;
    most = 4;
  } else {
    WrongUsage("unknown command", word, out, err);
  }
  if (argc < 3) WrongUsage("no file given", {}, out, err);
  if (argc > most) WrongUsage(command == DumpCommand::List ? "list takes a file and no key" : "too many arguments",
                              {}, out, err);
  std::string_view key;
  if (argc == 4) {
    key = argv[3];
    if (key.size() > kLineCapacity) WrongUsage("a key is at most 255 bytes long", {}, out, err);
  }
  int exitCode = RunDumpCommand(command, argv[2], argc == 4 ? &key : nullptr, out, err);
  End(exitCode, out, err);
}

}  // namespace marvek
