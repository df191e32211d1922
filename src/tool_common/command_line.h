// SPDX-License-Identifier: MIT
// The command line of marvek-dump and marvek-res after their first word:
// the command found in a tool's table, its operands counted, and its
// options and operands taken in the order given. Wrong usage is told
// through the ToolConsole and ends the run with exit code 2.
#pragma once

#include <span>
#include <string_view>

#include "tool_common/tool_console.h"

namespace marvek {

// A command that takes operands only: from Fewest to Most of them. Zero
// operands where one is needed is "no file given"; otherwise too few or too
// many is the command's own message.
struct ToolCommand {
  std::string_view Name;
  int Fewest;
  int Most;
  std::string_view TooFew;
  std::string_view TooMany;
};

// The index of the command named `word`; "unknown command" when none is.
int FindCommand(ToolConsole& console, std::string_view word, std::span<const ToolCommand> commands);
void CheckOperandCount(ToolConsole& console, const ToolCommand& command, int operands);

// A long option: "--NAME", and with a value "--NAME VALUE" or "--NAME=VALUE".
struct ToolOption {
  std::string_view Name;
  bool TakesValue;
};

// One word of the command line, or an option with its value.
struct CommandWord {
  // The index into the options, or -1 for an operand.
  int Option = -1;
  // The operand, or the option's value; a NUL-terminated word of argv.
  const char* Text = nullptr;
  std::string_view View() const { return Text; }
};

// The words argv[first..argc): a word of two or more bytes that starts
// with '-' is an option, until "--", which ends them; any other word is an
// operand. An unknown option and an option that lacks its value are wrong
// usage.
class CommandWords {
 public:
  CommandWords(ToolConsole& console, std::span<const ToolOption> options, int argc, char** argv, int first);
  // The next word; false after the last.
  bool Next(CommandWord& word);

 private:
  ToolConsole& console_;
  std::span<const ToolOption> options_;
  int argc_;
  char** argv_;
  int next_;
  bool optionsEnded_ = false;
};

}  // namespace marvek
