// SPDX-License-Identifier: MIT
#include "tool_common/command_line.h"

#include <cstddef>

namespace marvek {

// Matches a tool's words against its tables of commands and options, giving back table indexes.
// CommandWords walks argv once, one operand or option per call of Next. Misuse goes to WrongUsage,
// which must not return: the code behind it has no result to give or would index past the table.
int FindCommand(ToolConsole& console, std::string_view word, std::span<const ToolCommand> commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].Name == word) return static_cast<int>(i);
  }
  console.WrongUsage("unknown command", word);
}

void CheckOperandCount(ToolConsole& console, const ToolCommand& command, int operands) {
  // Comes first, so that no operands at all are told as a missing file, not with the command's own
  // TooFew.
  if (operands == 0 && command.Fewest > 0) console.WrongUsage("no file given");
  if (operands < command.Fewest) console.WrongUsage(command.TooFew);
  if (operands > command.Most) console.WrongUsage(command.TooMany);
}

CommandWords::CommandWords(ToolConsole& console, std::span<const ToolOption> options, int argc, char** argv,
                           int first)
    : console_(console), options_(options), argc_(argc), argv_(argv), next_(first) {}

bool CommandWords::Next(CommandWord& word) {
  while (next_ < argc_) {
    const char* text = argv_[next_++];
    std::string_view whole(text);
    // A lone "-" is an operand, as is every word after "--".
    if (optionsEnded_ || whole.size() < 2 || whole[0] != '-') {
      word = CommandWord{-1, text};
      return true;
    }
    std::size_t equals = whole.find('=');
    bool joined = equals != std::string_view::npos;
    std::string_view name = joined ? whole.substr(0, equals) : whole;
    if (name == "--") {
      optionsEnded_ = true;
      continue;
    }
    std::size_t found = 0;
    // A joined value fits only an option that takes one, so a flag written with "=" is told as
    // unknown.
    while (found < options_.size() &&
           (options_[found].Name != name || (joined && !options_[found].TakesValue))) {
      ++found;
    }
    if (found == options_.size()) console_.WrongUsage("unknown option", whole);
    const char* value = nullptr;
    if (joined) {
      value = text + equals + 1;
    } else if (options_[found].TakesValue) {
      if (next_ >= argc_) console_.WrongUsage("an option lacks its value", whole);
      // The next word is taken whatever it looks like, even "--" or another option.
      value = argv_[next_++];
    }
    word = CommandWord{static_cast<int>(found), value};
    return true;
  }
  return false;
}

}  // namespace marvek
