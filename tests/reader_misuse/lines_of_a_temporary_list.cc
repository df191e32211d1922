// SPDX-License-Identifier: MIT
// The lines point into the Record, which dies with the temporary Result
// before the loop's first step.
#include <marvek/marvek.hpp>

std::size_t LinesOfATemporaryList(marvek::File& file) {
  std::size_t total = 0;
  for (std::string_view line : file.LoadList("K")->Lines()) total += line.size();
  return total;
}
