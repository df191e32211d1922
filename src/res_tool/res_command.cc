// SPDX-License-Identifier: MIT
#include "res_tool/res_command.h"

#include <unistd.h>

#include <string_view>

#include "base/counted_string.h"
#include "collections/collection_registration.h"
#include "lists/list_registration.h"
#include "res_tool/compaction.h"
#include "res_tool/depfile.h"
#include "res_tool/item_list.h"
#include "res_tool/rewrite.h"
#include "res_tool/text_items.h"
#include "res_tool/verify.h"
#include "tool_common/tool_console.h"
#include "version/marvek_version.h"

namespace marvek {
namespace {

constexpr std::string_view kVersion = "marvek-res " MARVEK_VERSION "\n";

constexpr std::string_view kUsage =
    "Usage: marvek-res compact FILE\n"
    "       marvek-res remove FILE KEY...\n"
    "       marvek-res build FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res add FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res verify FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res --help | -h | --version\n"
    "\n"
    "  compact  rewrites the resource part of FILE to hold only the records its\n"
    "           index references, unchanged, in index order, laid out as a new\n"
    "           file storing the same items would be; bytes in front of the\n"
    "           part (an executable image) are kept\n"
    "  remove   takes the items KEY... out of the index, then compacts; when a\n"
    "           KEY is not there the file is left unchanged\n"
    "\n"
    "  build    makes FILE anew from the texts, each stored under its KEY in the\n"
    "           order given: the bytes that \"marvek TEXT FILE KEY\" run for each\n"
    "           pair in turn makes from a missing FILE\n"
    "  add      stores the texts into FILE (made when missing) in one store, as\n"
    "           those runs in turn would; all of them or none\n"
    "  verify   writes nothing: exit code 0 when FILE holds byte for byte what\n"
    "           build with the same texts, keys and options would write, 1 and\n"
    "           the first item that differs when not\n"
    "\n"
    "  Options of build, add and verify:\n"
    "  --items LIST      further pairs from the file LIST, one a line: TEXT, a TAB,\n"
    "                    KEY; \\\\, \\t, \\n, \\r and \\xHH stand for those bytes\n"
    "  --line-ends any   an LF alone ends a line too (default: cr, as marvek reads:\n"
    "                    CR or CR LF ends a line)\n"
    "  --quiet           no progress on a terminal\n"
    "  --depfile DEP     once done, DEP holds a rule for make and ninja: FILE\n"
    "                    depends on every TEXT and LIST\n"
    "  --                ends the options\n"
    "\n"
    "The file is locked as marvek locks it. compact, remove and build replace it\n"
    "in one step by a new file written beside it, add stores into it under a\n"
    "rollback journal as marvek does, so that a failure leaves it as it was.\n"
    "\n"
    "Exit codes: 0 success, 1 the file cannot be opened or rewritten, holds no\n"
    "resource part, is damaged or lacks a KEY, or a text or LIST cannot be read,\n"
    "or (verify) differs from what build would write, 2 wrong usage.\n";

enum class TextCommand { Build, Add, Verify };

// build, add and verify: FILE, the options and the pairs, in any order up
// to "--".
[[noreturn]] void RunTextCommand(ToolConsole& console, TextCommand command, int argc, char** argv) {
  ItemList items;
  TextItemOptions options;
  options.ShowProgress = ::isatty(STDERR_FILENO) == 1;
  std::string_view file;
  bool haveFile = false;
  bool optionsEnded = false;
  bool pairsGiven = false;
  const char* pendingText = nullptr;
  ListNames lists;
  bool tooManyLists = false;
  std::string_view depfile;
  bool depfileGiven = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view word(argv[i]);
    if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      std::string_view value;
      std::string_view name = word;
      std::size_t equals = word.find('=');
      bool joined = equals != std::string_view::npos;
      if (joined) {
        name = word.substr(0, equals);
        value = word.substr(equals + 1);
      }
      if (name == "--") {
        optionsEnded = true;
        continue;
      }
      if (name == "--quiet" && !joined) {
        options.ShowProgress = false;
        continue;
      }
      if (name != "--items" && name != "--line-ends" && name != "--depfile")
        console.WrongUsage("unknown option", word);
      if (!joined) {
        if (i + 1 >= argc) console.WrongUsage("an option lacks its value", word);
        value = argv[++i];
      }
      if (name == "--line-ends") {
        if (value == "any") {
          options.Ends = LineEnds::Any;
        } else if (value == "cr") {
          options.Ends = LineEnds::CarriageReturn;
        } else {
          console.WrongUsage("--line-ends takes any or cr", value);
        }
        continue;
      }
      if (name == "--depfile") {
        if (value.empty()) console.WrongUsage("--depfile takes a file name");
        depfile = value;
        depfileGiven = true;
        continue;
      }
      if (pendingText != nullptr) console.WrongUsage("a TEXT lacks its KEY", pendingText);
      pairsGiven = true;
      if (!lists.Add(value)) tooManyLists = true;
      // The value is a NUL-terminated word of the command line.
      if (!items.AddFromList(value.data(), console.Err())) console.End(1);
      continue;
    }
    if (!haveFile) {
      file = word;
      haveFile = true;
    } else if (pendingText == nullptr) {
      if (word.empty()) console.WrongUsage("a TEXT is named by at least one byte");
      if (word.size() > kFileNameCapacity) console.WrongUsage("a TEXT name is at most 4095 bytes long");
      pendingText = argv[i];
    } else {
      if (word.size() > kLineCapacity) console.WrongUsage("a key is at most 255 bytes long", word);
      items.Add(pendingText, word);
      pendingText = nullptr;
      pairsGiven = true;
    }
  }
  if (!haveFile) console.WrongUsage("no file given");
  if (pendingText != nullptr) console.WrongUsage("a TEXT lacks its KEY", pendingText);
  if (!pairsGiven)
    console.WrongUsage(command == TextCommand::Build ? "build takes TEXT KEY pairs or --items"
                       : command == TextCommand::Add ? "add takes TEXT KEY pairs or --items"
                                                     : "verify takes TEXT KEY pairs or --items");
  if (depfileGiven && tooManyLists) console.WrongUsage("--depfile takes at most 64 item lists");
  // The records are written through the same registered types as marvek's.
  RegisterCollectionTypes();
  RegisterListTypes();
  int code = command == TextCommand::Build ? BuildFromTexts(file, items, options, console.Err())
             : command == TextCommand::Add ? AddFromTexts(file, items, options, console.Err())
                                           : VerifyAgainstTexts(file, items, options, console.Err());
  // Only a run that did its work names what it read: a failed one leaves
  // the depfile of the last run that did.
  if (code == 0 && depfileGiven) code = WriteDepfile(depfile, file, items, lists, console.Err());
  console.End(code);
}

}  // namespace

int RunMarvekRes(int argc, char** argv) {
  static ToolConsole console("marvek-res");
  console.HandleHelpAndVersion(argc, argv, kUsage, kVersion);
  std::string_view word(argv[1]);
  if (word == "build") RunTextCommand(console, TextCommand::Build, argc, argv);
  if (word == "add") RunTextCommand(console, TextCommand::Add, argc, argv);
  if (word == "verify") RunTextCommand(console, TextCommand::Verify, argc, argv);
  bool remove = word == "remove";
  if (!remove && word != "compact") console.WrongUsage("unknown command", word);
  if (argc < 3) console.WrongUsage("no file given");
  if (!remove && argc > 3) console.WrongUsage("compact takes a file and no key");
  if (remove && argc < 4) console.WrongUsage("remove takes a file and at least one key");
  KeyList keys(argv + 3, argc - 3);
  for (int i = 0; i < keys.Count(); ++i) {
    if (keys.At(i).size() > kLineCapacity) console.WrongUsage("a key is at most 255 bytes long");
  }
  console.End(RewriteResourceFile(argv[2], keys, console.Err()));
}

}  // namespace marvek
