// SPDX-License-Identifier: MIT
// A view kept from a temporary Record.
#include <marvek/marvek.hpp>

std::size_t LineOfATemporaryRecord(marvek::File& file) {
  std::optional<std::string_view> line = file.LoadList("K").value().Line(0);
  return line ? line->size() : 0;
}
