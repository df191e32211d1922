// SPDX-License-Identifier: MIT
#include "res_tool/res_command.h"

#include <unistd.h>

#include <string_view>

#include "base/counted_string.h"
#include "base/run_end.h"
#include "collections/collection_registration.h"
#include "lists/list_registration.h"
#include "res_tool/compaction.h"
#include "res_tool/depfile.h"
#include "res_tool/embed.h"
#include "res_tool/item_list.h"
#include "res_tool/rewrite.h"
#include "res_tool/text_items.h"
#include "res_tool/verify.h"
#include "tool_common/command_line.h"
#include "tool_common/tool_console.h"
#include "version/marvek_version.h"

namespace marvek {
namespace {

// Turns the command line into one run of a subcommand and ends the process with that run's exit
// code. RunMarvekRes deals with help and version, looks up the command, and hands build, add and
// verify to RunTextCommand and embed to RunEmbed, neither of which returns; compact and remove go
// on in RunMarvekRes itself. Misuse ends the run through WrongUsage before the command's own work
// starts, though item lists are already read while the words are walked.
constexpr std::string_view kVersion = "marvek-res " MARVEK_VERSION "\n";

// Backslashes are doubled here, so that the help shows the escapes of LIST as \\, \t, \n, \r and
// \xHH.
constexpr std::string_view kUsage =
    "Usage: marvek-res compact FILE\n"
    "       marvek-res remove FILE KEY...\n"
    "       marvek-res build FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res add FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res verify FILE [OPTIONS] TEXT KEY [TEXT KEY]...\n"
    "       marvek-res embed FILE NAME -o OUT [--header H] [--form F]\n"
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
    "  embed    writes OUT, a source that puts FILE's bytes into a program as\n"
    "           NAME[] and NAME_size (declared by the header H), for\n"
    "           marvek_open_memory; F: asm (an assembler source with .incbin,\n"
    "           the default for OUT.S), inline-asm (the same in a C source) or\n"
    "           array (a C array, the default otherwise)\n"
    "\n"
    "  Options of build, add and verify:\n"
    "  --items LIST      further pairs from the file LIST, one a line: TEXT, a TAB,\n"
    "                    KEY; \\\\, \\t, \\n, \\r and \\xHH stand for those bytes\n"
    "  --line-ends any   an LF alone ends a line too (default: cr, as marvek reads:\n"
    "                    CR or CR LF ends a line)\n"
    "  --quiet           no progress on a terminal\n"
    "  --strict          a warning about the texts (a cut line, an LF alone, a\n"
    "                    Ctrl-Z before the end, a key given twice) ends the run\n"
    "                    with exit code 1, FILE unchanged\n"
    "  --depfile DEP     once done, DEP holds a rule for make and ninja: FILE\n"
    "                    depends on every TEXT and LIST\n"
    "  --                ends the options\n"
    "\n"
    "The file is locked as marvek locks it. compact, remove and build replace it\n"
    "in one step by a new file written beside it, add stores into it under a\n"
    "rollback journal as marvek does, so that a failure leaves it as it was.\n"
    "\n"
    "Exit codes: 0 success, 1 the file cannot be opened or rewritten, holds no\n"
    "resource part, is damaged or lacks a KEY, a text or LIST cannot be read, a\n"
    "text has more lines than a list holds (16380), a warning under --strict,\n"
    "(verify) FILE differs from what build would write, or any other failure\n"
    "(FILE unchanged); 2 wrong usage; 255 interrupted; 141 (SIGPIPE) the reader\n"
    "of the help or version went away.\n";

// The values double as row numbers of kCommands: kRemove is 1, so kCommands[1] must be the remove
// row, or the wrong operand counts would be checked. The two option enums follow their tables in
// the same way.
enum ResCommand { kCompact, kRemove, kBuild, kAdd, kVerify, kEmbed };

// Operand counts of compact and remove; build and add count their pairs.
constexpr ToolCommand kCommands[] = {
    {"compact", 1, 1, {}, "compact takes a file and no key"},
    {"remove", 2, 1 << 30, "remove takes a file and at least one key", {}},
    {"build", 0, 1 << 30, {}, {}},
    {"add", 0, 1 << 30, {}, {}},
    {"verify", 0, 1 << 30, {}, {}},
    {"embed", 0, 1 << 30, {}, {}},
};

enum TextOption { kItems, kLineEnds, kQuiet, kDepfile, kStrict };

constexpr ToolOption kTextOptions[] = {
    {"--items", true}, {"--line-ends", true}, {"--quiet", false}, {"--depfile", true}, {"--strict", false},
};

// This counts on WrongUsage ending the run: if it came back, a value such as "crlf" would be taken
// for cr.
LineEnds LineEndsNamed(ToolConsole& console, std::string_view value) {
  if (value == "any") return LineEnds::Any;
  if (value != "cr") console.WrongUsage("--line-ends takes any or cr", value);
  return LineEnds::CarriageReturn;
}

// The TEXT KEY pairs, given as words or in item lists.
class PairCollector {
 public:
  PairCollector(ToolConsole& console, ItemList& items) : console_(console), items_(items) {}

  // A list may only stand between whole pairs. After a.txt K1 b.txt, --items finds b.txt still
  // pending and is refused; otherwise the list's items would be added ahead of b.txt's.
  void FromList(const char* list) {
    if (pendingText_ != nullptr) console_.WrongUsage("a TEXT lacks its KEY", pendingText_);
    // Set without looking at what the list holds, so Finish does not ask whether a pair came out
    // of it.
    given_ = true;
    if (!items_.AddFromList(list, console_.Err())) console_.End(1);
  }

  // Words alternate between TEXT and KEY, and a null pendingText_ means that a TEXT is due. For
  // a.txt K1, the first call only remembers a.txt; the second adds the pair and clears it. An
  // option such as --quiet between the two leaves the pending TEXT alone.
  void FromWord(const char* word) {
    std::string_view view(word);
    if (pendingText_ == nullptr) {
      if (view.empty()) console_.WrongUsage("a TEXT is named by at least one byte");
      if (view.size() > kFileNameCapacity) console_.WrongUsage("a TEXT name is at most 4095 bytes long");
      pendingText_ = word;
      return;
    }
    // A key is a counted string with one length byte, so 255 bytes pass and 256 do not. An empty
    // key is not refused here, unlike an empty TEXT.
    if (view.size() > kLineCapacity) console_.WrongUsage("a key is at most 255 bytes long", view);
    items_.Add(pendingText_, view);
    pendingText_ = nullptr;
    given_ = true;
  }

  // Must run after the last word, since only then is it certain that no KEY follows a pending
  // TEXT. That case is told first, so build out.res a.txt names a.txt instead of asking for pairs.
  void Finish(int command) {
    if (pendingText_ != nullptr) console_.WrongUsage("a TEXT lacks its KEY", pendingText_);
    if (!given_) {
      console_.WrongUsage(command == kBuild ? "build takes TEXT KEY pairs or --items"
                          : command == kAdd ? "add takes TEXT KEY pairs or --items"
                                            : "verify takes TEXT KEY pairs or --items");
    }
  }

 private:
  ToolConsole& console_;
  ItemList& items_;
  const char* pendingText_ = nullptr;
  bool given_ = false;
};

// build, add and verify: FILE, the options and the pairs, in any order up
// to "--".
[[noreturn]] void RunTextCommand(ToolConsole& console, int command, int argc, char** argv) {
  ItemList items;
  ListNames lists;
  // Too many lists matter only to the depfile, and --depfile may still follow on the line, so this
  // is noted here and judged once all words are read.
  bool tooManyLists = false;
  const char* depfile = nullptr;
  TextItemOptions options;
  options.ShowProgress = ::isatty(STDERR_FILENO) == 1;
  const char* file = nullptr;
  PairCollector pairs(console, items);
  CommandWords words(console, kTextOptions, argc, argv, 2);
  CommandWord word;
  while (words.Next(word)) {
    switch (word.Option) {
      case kItems:
        pairs.FromList(word.Text);
        if (!lists.Add(word.View())) tooManyLists = true;
        break;
      case kDepfile:
        if (word.View().empty()) console.WrongUsage("--depfile takes a file name");
        depfile = word.Text;
        break;
      case kLineEnds:
        options.Ends = LineEndsNamed(console, word.View());
        break;
      case kQuiet:
        options.ShowProgress = false;
        break;
      case kStrict:
        options.Strict = true;
        break;
      default:
        // The first operand is FILE and the rest are TEXT KEY words: build out.res a.txt K1 gives
        // the file out.res and one pair. Options do not reach this branch, so they may stand
        // before FILE.
        if (file == nullptr) {
          file = word.Text;
        } else {
          pairs.FromWord(word.Text);
        }
        break;
    }
  }
  if (file == nullptr) console.WrongUsage("no file given");
  pairs.Finish(command);
  if (depfile != nullptr && tooManyLists) console.WrongUsage("--depfile takes at most 64 item lists");
  // The records are written through the same registered types as marvek's.
  RegisterCollectionTypes();
  RegisterListTypes();
  // Only build, add and verify are sent here, so the last arm needs no test for kVerify. By the
  // help text a difference found by verify is exit code 1, which also keeps the depfile from being
  // written.
  int code = command == kBuild ? BuildFromTexts(file, items, options, console.Err())
             : command == kAdd ? AddFromTexts(file, items, options, console.Err())
                               : VerifyAgainstTexts(file, items, options, console.Err());
  // Only a run that did its work names what it read: a failed one leaves
  // the depfile of the last run that did.
  if (code == 0 && depfile != nullptr) code = WriteDepfile(depfile, file, items, lists, console.Err());
  // The code may be WriteDepfile's by now, so a depfile that fails makes the run fail although the
  // work on FILE is done.
  console.End(code);
}

enum EmbedOption { kOutput, kShortOutput, kHeader, kForm };

constexpr ToolOption kEmbedOptions[] = {
    {"--output", true},
    {"-o", true},
    {"--header", true},
    {"--form", true},
};

EmbedForm EmbedFormNamed(ToolConsole& console, std::string_view value) {
  if (value == "asm") return EmbedForm::Assembler;
  if (value == "inline-asm") return EmbedForm::InlineAssembler;
  if (value != "array") console.WrongUsage("--form takes asm, inline-asm or array", value);
  return EmbedForm::Array;
}

// embed FILE NAME -o OUT [--header H] [--form F], in any order up to "--".
[[noreturn]] void RunEmbed(ToolConsole& console, int argc, char** argv) {
  EmbedRequest request;
  int operands = 0;
  bool outputGiven = false;
  CommandWords words(console, kEmbedOptions, argc, argv, 2);
  CommandWord word;
  while (words.Next(word)) {
    switch (word.Option) {
      case kOutput:
      case kShortOutput:
        if (word.View().empty()) console.WrongUsage("-o takes a file name");
        request.Output = word.View();
        outputGiven = true;
        break;
      case kHeader:
        if (word.View().empty()) console.WrongUsage("--header takes a file name");
        request.Header = word.View();
        break;
      case kForm:
        request.Form = EmbedFormNamed(console, word.View());
        break;
      default:
        // The count is that of the operands before this word: at 0 it is FILE, at 1 NAME. A third
        // word raises the count to 3 and is wrong usage.
        if (operands == 0) request.File = word.View();
        if (operands == 1) request.Name = word.View();
        if (++operands > 2) console.WrongUsage("embed takes a file and a name", word.View());
        break;
    }
  }
  if (operands == 0) console.WrongUsage("no file given");
  if (operands == 1) console.WrongUsage("embed takes a file and a name");
  // NAME becomes part of identifiers in the source written, NAME[] and NAME_size, so a word such
  // as my-data has to be refused before EmbedFile runs.
  if (!IsCName(request.Name)) console.WrongUsage("NAME must be a C name", request.Name);
  if (!outputGiven) console.WrongUsage("embed takes -o OUT");
  console.End(EmbedFile(request, console.Err()));
}

}  // namespace

int RunMarvekRes(int argc, char** argv) {
  static ToolConsole console("marvek-res");
  // Every failure is a message of its own and exit code 1, the file as it
  // was (the exit steps take back what was under way).
  EndFailuresAs("marvek-res", 1);
  console.HandleHelpAndVersion(argc, argv, kUsage, kVersion);
  int command = FindCommand(console, argv[1], kCommands);
  if (command == kBuild || command == kAdd || command == kVerify)
    RunTextCommand(console, command, argc, argv);
  if (command == kEmbed) RunEmbed(console, argc, argv);
  // Only compact and remove get here. Taking 2 from argc leaves out the program and the command:
  // remove f.res K1 K2 has argc 5 and 3 operands. The reads of argv[2] and argv + 3 below depend
  // on this check having passed.
  CheckOperandCount(console, kCommands[command], argc - 2);
  // For compact argc is 3, so the list is empty and the shared rewrite takes nothing out; for the
  // remove example it holds K1 and K2.
  KeyList keys(argv + 3, argc - 3);
  for (int i = 0; i < keys.Count(); ++i) {
    // Every key is measured before the file is opened, so one that is too long leaves the file
    // untouched.
    if (keys.At(i).size() > kLineCapacity) console.WrongUsage("a key is at most 255 bytes long");
  }
  console.End(RewriteResourceFile(argv[2], keys, console.Err()));
}

}  // namespace marvek
