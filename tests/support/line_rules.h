// How a text becomes lines, as one table shared by the text reader's tests
// (which read through ReadTextFile) and the end-to-end tests (which run
// marvek and compare the stored record): the same bytes, checked both ways.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace marvek::testing {

struct LineRule {
  std::string Rule;
  std::string Input;
  std::vector<std::string> Stored;  // the lines, as stored
};

std::vector<LineRule> LineRules();

inline void PrintTo(const LineRule& rule, std::ostream* out) { *out << rule.Rule; }

}  // namespace marvek::testing
