// SPDX-License-Identifier: MIT
#include "tool_common/tool_console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_calls.h"
#include "base/run_end.h"
#include "base/text_channel.h"

namespace marvek {
namespace {

constexpr int kWrongUsage = 2;

}  // namespace

ToolConsole::Output::Output() : FdWriter(STDOUT_FILENO) {}

bool ToolConsole::Output::Drain(const char* bytes, std::size_t count) {
  if (FdWriter::Drain(bytes, count)) return true;
  // Nobody reads what is left to print: stop, as the tools of the system
  // do, rather than tell it on standard error.
  if (Error() == EPIPE) EndRunBySignal(SIGPIPE);
  return false;
}

ToolConsole::ToolConsole(std::string_view program) : program_(program), err_(STDERR_FILENO) {
  // Records are read through the reading library's table of types, so no
  // type is registered with the streams.
  StartRuntime();
  // A write past a file-size limit fails and is told like any other.
  ReportOversizeWrites();
}

void ToolConsole::HandleHelpAndVersion(int argc, char** argv, std::string_view usage,
                                       std::string_view version) {
  std::string_view first = argc < 2 ? std::string_view("--help") : std::string_view(argv[1]);
  if (first == "--help" || first == "-h") {
    if (argc > 2) WrongUsage(first == "-h" ? "-h takes no arguments" : "--help takes no arguments");
    out_.Put(usage);
    End(0);
  }
  if (std::string_view(argv[1]) == "--version") {
    if (argc > 2) WrongUsage("--version takes no arguments");
    out_.Put(version);
    End(0);
  }
}

void ToolConsole::WrongUsage(std::string_view what, std::string_view word) {
  err_.Put(program_);
  err_.Put(": ");
  err_.Put(what);
  if (!word.empty()) {
    err_.Put(": ");
    err_.PutQuoted(word);
  }
  err_.Put("\nTry '");
  err_.Put(program_);
  err_.Put(" --help'.\n");
  End(kWrongUsage);
}

void ToolConsole::End(int exitCode) {
  if (!out_.Flush()) {
    err_.Put(program_);
    err_.Put(": cannot write standard output\n");
    if (exitCode == 0) exitCode = 1;
  }
  err_.Flush();
  EndRun(exitCode);
}

}  // namespace marvek
