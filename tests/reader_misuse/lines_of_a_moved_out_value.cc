// SPDX-License-Identifier: MIT
// value() of a temporary moves the Record out: a temporary again.
#include <marvek/marvek.hpp>

std::size_t LinesOfAMovedOutValue(marvek::File& file) {
  std::size_t total = 0;
  for (std::string_view line : file.LoadList("K").value().EachLine()) total += line.size();
  return total;
}
