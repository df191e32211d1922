// SPDX-License-Identifier: MIT
// The console conventions that marvek-dump and marvek-res share: start-up
// of the compiler's runtime (no type is registered: records are read
// through the reading library's table of types), help and version on
// standard output, every message on standard error as
// "PROGRAM: what was wrong", and the end of the run with its exit code
// (2 for wrong usage, and 1 instead of 0 when standard output could not be
// written). When the reader of standard output has gone (EPIPE, as after
// `| head -1`), the run stops at once without a message and ends killed by
// SIGPIPE, as cat and git do: the shell sees status 141.
#pragma once

#include <cstddef>
#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

class ToolConsole {
 public:
  // Starts the runtime; a write past a file-size
  // limit fails with EFBIG instead of ending the process.
  explicit ToolConsole(std::string_view program);
  ToolConsole(const ToolConsole&) = delete;
  ToolConsole& operator=(const ToolConsole&) = delete;

  FdWriter& Out() { return out_; }
  FdWriter& Err() { return err_; }

  // Prints usage for no arguments and for --help or -h, version for --version,
  // and ends the run; returns for every other first argument.
  void HandleHelpAndVersion(int argc, char** argv, std::string_view usage, std::string_view version);
  // "PROGRAM: what: "word"" and a pointer to --help; exit code 2.
  [[noreturn]] void WrongUsage(std::string_view what, std::string_view word = {});
  [[noreturn]] void End(int exitCode);

 private:
  // Standard output: a write that finds no reader ends the run.
  class Output : public FdWriter {
   public:
    Output();

   protected:
    bool Drain(const char* bytes, std::size_t count) override;
  };

  std::string_view program_;
  Output out_;
  FdWriter err_;
};

}  // namespace marvek
