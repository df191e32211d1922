// SPDX-License-Identifier: MIT
// How a text becomes lines, as one table shared by the text reader's tests
// (which read through ReadTextFile) and the end-to-end tests (which run
// marvek and compare the stored record): the same bytes, checked both ways.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace marvek::testing {

// A warning the reader gives, as "Warning: <file>(Line): Message" CR LF.
struct LineWarning {
  int Line;
  std::string Message;
};

struct LineRule {
  std::string Rule;
  std::string Input;
  std::vector<std::string> Stored;         // the lines, as stored
  std::vector<LineWarning> Warnings = {};  // in the order given
};

std::vector<LineRule> LineRules();

// The messages of the reader's warnings: a line cut by dropped bytes (inside
// a UTF-8 character or not), and an LF alone.
std::string CutMessage(std::size_t dropped, bool insideCharacter = false);
extern const char kLoneLineFeedMessage[];
// A Ctrl-Z with bytes behind it, which are not read.
std::string EndOfTextMessage(std::size_t behind);
// The whole warning diagnostic, as marvek writes it (Line 0: before the
// first line, with no line number and no line end).
std::string WarningText(const std::string& file, const LineWarning& warning);

inline void PrintTo(const LineRule& rule, std::ostream* out) { *out << rule.Rule; }

}  // namespace marvek::testing
