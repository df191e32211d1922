// SPDX-License-Identifier: MIT
#include "app/run_sequence.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/diagnostics.h"
#include "app/file_names.h"
#include "app/output_warnings.h"
#include "app/resource_output.h"
#include "app/run_globals.h"
#include "app/stream_output.h"
#include "app/text_reader.h"
#include "app/upper_case.h"
#include "base/os_calls.h"
#include "base/run_end.h"
#include "base/text_channel.h"
#include "collections/collection_registration.h"
#include "lists/list_registration.h"
#include "lists/string_list.h"
#include "version/marvek_version.h"

namespace marvek {
namespace {

constexpr std::string_view kBanner =
    "Marvek  Version " MARVEK_VERSION
    "  Copyright (C) 2026 The Marvek developers, all rights reserved \r\n\r\n";

constexpr std::string_view kUsage =
    "  Syntax: MARVEK <Textfile>.[TXT] [<file>.[.STR|.RES]] [<Item-Name>]\r\n"
    "\r\n"
    "    Textfile    = A normal textfile in ASCII format\r\n"
    "    File        = A file for a stream or a Resource where \r\n"
    "                  a Item where added/replace \r\n"
    "    Item Name   = Name of the Resourceitem. Default to \"Txt\"\r\n";

// Behind the usage text of --help and -h: the options, and what a new user
// of a text from this host meets first.
constexpr std::string_view kTextRules =
    "\r\n"
    "  Options, before the text file:\r\n"
    "    --line-ends any  an LF alone ends a line too, as Linux editors write\r\n"
    "    --line-ends cr   only CR and CR LF end a line (the default)\r\n"
    "    --strict         a warning about the text ends the run with exit code 1\r\n"
    "                     before the output file is touched\r\n"
    "\r\n"
    "  A line ends at CR (CR LF as DOS and Windows write it); an LF alone stays\r\n"
    "  a byte of the line, so convert a Linux text first: unix2dos, or\r\n"
    "  sed 's/$/\\r/'. A line keeps its first 255 bytes. Marvek warns of both.\r\n"
    "\r\n"
    "  Exit codes: 0 done, 1 an error (the output file is left as it was),\r\n"
    "  200 to 216 a run-time failure, 255 interrupted. See marvek(1).\r\n";

constexpr int kMaxArguments = 3;

// The argument words: each argument the host hands over is one word; empty
// ones are skipped in front of the two file names, and words past the third
// are not needed. An empty third word is the empty item name, as the host
// can hand it over and every reader of the files takes it.
struct Arguments {
  std::string_view Words[kMaxArguments];
  int Count = 0;
};

Arguments CollectArguments(int argc, char** argv, int first) {
  Arguments arguments;
  for (int i = first; i < argc && arguments.Count < kMaxArguments; ++i) {
    std::string_view word(argv[i]);
    if (!word.empty() || arguments.Count == kMaxArguments - 1) arguments.Words[arguments.Count++] = word;
  }
  return arguments;
}

// The text file the first word names: with its own extension as it is;
// without one NAME.TXT, or where that is missing the name as this host's
// editors spell it, NAME.txt, and then NAME itself when it is no folder (a
// FIFO or a device, such as /dev/stdin, is read as the bytes it gives). A
// name that none of them fits stays NAME.TXT, the name the diagnostic shows,
// so that a folder NAME.TXT is told as what it is.
FileName SettleTextFileName(std::string_view argument) {
  FileName name = WithExtension(argument, ".TXT", ExtensionMode::Default);
  if (!SplitPath(argument).Extension.empty() || name.TooLong() || FileIsPresent(name.View())) return name;
  FileName lower = WithExtension(argument, ".txt", ExtensionMode::Default);
  if (!lower.TooLong() && FileIsPresent(lower.View())) return lower;
  FileName bare(argument);
  struct stat info {};
  if (!bare.TooLong() && !bare.Empty() && OsStat(bare.CString(), &info) == 0 && !S_ISDIR(info.st_mode))
    return bare;
  return name;
}

// A text file that is missing, or is no file that gives bytes, ends the run
// before anything is read or written, named for what it is: a folder, a
// socket or a block device is refused; a regular file, a FIFO and a
// character device are read.
void RefuseUnreadableKind(const FileName& name) {
  struct stat info {};
  if (OsStat(name.CString(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) FileError(name.View(), " not found.");
    DiagnosticMessage rest;
    FileError(name.View(), rest.Append(" cannot be read: ").Append(std::strerror(errno)).Append(".").View());
  }
  if (S_ISDIR(info.st_mode)) FileError(name.View(), " is a folder, not a text file.");
  if (S_ISSOCK(info.st_mode)) FileError(name.View(), " is a socket, not a text file.");
  if (S_ISBLK(info.st_mode)) FileError(name.View(), " is a block device, not a text file.");
}

// The options a user tries first. Only the first word can be one, and only
// spelled exactly so; any other word is a file name (a file named --help is
// reached as ./--help).
bool AsksForUsage(const Arguments& arguments) {
  return arguments.Count == 0 || arguments.Words[0] == "--help" || arguments.Words[0] == "-h";
}
bool AsksForVersion(const Arguments& arguments) {
  return arguments.Count > 0 && arguments.Words[0] == "--version";
}
// A first word that starts with "--" and is none of the options is taken
// for a mistyped option rather than for a text file; such a file is still
// reached as ./--name.
void RefuseUnknownOption(const Arguments& arguments) {
  if (arguments.Count == 0 || arguments.Words[0].substr(0, 2) != "--") return;
  DiagnosticMessage message;
  FatalError(message.Append("Unknown option ").Append(arguments.Words[0]).Append(" (try --help).").View());
}

// The options in front of the text file: --strict and --line-ends VALUE
// (or --line-ends=VALUE), in any order. Returns the index of the first word
// that is none of them. A wrong value ends the run.
int TakeOptions(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word(argv[i]);
    if (word == "--strict") {
      StrictRun = true;
      continue;
    }
    std::string_view value;
    if (word == "--line-ends") {
      if (i + 1 >= argc) FatalError("The option --line-ends lacks its value, any or cr (try --help).");
      value = argv[++i];
    } else if (word.substr(0, 12) == "--line-ends=") {
      value = word.substr(12);
    } else {
      break;
    }
    if (value == "any") {
      TextLineEnds = LineEnds::Any;
    } else if (value == "cr") {
      TextLineEnds = LineEnds::CarriageReturn;
    } else {
      DiagnosticMessage message;
      FatalError(message.Append("The option --line-ends takes any or cr, not ")
                     .Append(value)
                     .Append(" (try --help).")
                     .View());
    }
  }
  return i;
}

void StartUp() {
  StartRuntime();
  // Under a file-size limit a write fails and is told like any failed write.
  ReportOversizeWrites();
  LoadUpperTable();
  WriteConsole(kBanner);
  RegisterCollectionTypes();
  RegisterListTypes();
}

// A name that the host could not open whole, or that names a folder, ends
// the run before anything is read or written; kind is "Text" or "Output".
void RefuseUnusableName(std::string_view kind, std::string_view argument, const FileName& name) {
  if (name.TooLong()) {
    DiagnosticMessage message;
    FatalError(message.Append(kind).Append(" file name longer than 4095 bytes.").View());
  }
  if (NamesAFolder(argument)) FileError(argument, " names a folder, not a file.");
}

void SettleOutputFileName(const Arguments& arguments) {
  if (arguments.Count >= 2) {
    if (UpperString(ExtensionOf(arguments.Words[1]).View()).View() == "RES") {
      OutputFileName = WithExtension(arguments.Words[1], ".RES", ExtensionMode::Default);
      OutputIsResource = true;
    } else {
      OutputFileName = WithExtension(arguments.Words[1], ".STR", ExtensionMode::Default);
    }
    RefuseUnusableName("Output", arguments.Words[1], OutputFileName);
  } else {
    OutputFileName = WithExtension(TextFileName.View(), ".STR", ExtensionMode::Forced);
    RefuseUnusableName("Output", TextFileName.View(), OutputFileName);
  }
}

// An item name is stored in a length byte: a longer one is refused rather
// than cut, so that two long names cannot replace each other's item. Only a
// resource file uses it.
void RefuseLongItemName(const Arguments& arguments) {
  if (OutputIsResource && arguments.Count >= 3 && arguments.Words[2].size() > kLineCapacity) {
    FatalError("Item name longer than 255 bytes.");
  }
}

// Whether the name leads to a file; a look that fails for any reason but
// a missing file ends the run, told as the file the name is for.
bool StatName(const FileName& name, struct stat& info, bool isText) {
  if (OsStat(name.CString(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  int error = errno;
  DiagnosticMessage rest;
  if (isText)
    FileError(name.View(), rest.Append(" cannot be read: ").Append(std::strerror(error)).Append(".").View());
  WarnSystemFailure(OutputIsResource ? "resource" : "stream", name.View(), "looked at", error);
  FatalError(OutputIsResource ? "On opening the resource file ! " : "On writing the stream file ! ");
}

// Writing the output would destroy the text it is made from when both names
// lead to one file: the same name, another spelling of it, or a link.
void RefuseOutputOverText() {
  struct stat text {};
  struct stat output {};
  if (!StatName(TextFileName, text, true) || !StatName(OutputFileName, output, false)) return;
  if (text.st_dev != output.st_dev || text.st_ino != output.st_ino) return;
  DiagnosticMessage message;
  FatalError(message.Append("Output file ")
                 .Append(OutputFileName.View())
                 .Append(" is the text file itself.")
                 .View());
}

}  // namespace

int RunMarvek(int argc, char** argv) {
  StartUp();
  int first = TakeOptions(argc, argv);
  Arguments arguments = CollectArguments(argc, argv, first);
  if (first > 1 && arguments.Count == 0) FatalError("No text file follows the options (try --help).");
  if (AsksForUsage(arguments)) {
    WriteConsole(kUsage);
    if (arguments.Count > 0) WriteConsole(kTextRules);
    EndRun(0);
  }
  // The banner, already shown by the start-up, is the version text.
  if (AsksForVersion(arguments)) EndRun(0);
  RefuseUnknownOption(arguments);

  OutputIsResource = false;
  TextFileName = SettleTextFileName(arguments.Words[0]);
  RefuseUnusableName("Text", arguments.Words[0], TextFileName);
  RefuseUnreadableKind(TextFileName);
  SettleOutputFileName(arguments);
  RefuseLongItemName(arguments);
  RefuseOutputOverText();
  ItemName.Clear();

  Lines = new StringList(10, 10);
  ReadTextFile(TextFileName);
  ItemName = arguments.Count >= 3 ? LongString(arguments.Words[2]) : LongString("Txt");

  if (!OutputIsResource)
    WriteStreamFile();
  else
    StoreInResourceFile(ItemName);

  delete Lines;
  Lines = nullptr;
  EndRun(0);
}

}  // namespace marvek
