// SPDX-License-Identifier: MIT
#include "app/upper_case.h"

#include <cctype>
#include <clocale>
#include <cstring>

namespace marvek {

// Upper-cases single bytes and whole strings, taking bytes from 128 up through a table that must
// be loaded before they can change.
std::uint8_t UpperTable[128] = {};
std::uint8_t UpperBound = 0;

void LoadUpperTable() {
  std::setlocale(LC_CTYPE, "");
  std::uint8_t entries[128];
  // toupper follows the locale set just above, so setlocale has to come first.
  for (int i = 0; i < 128; ++i) entries[i] = static_cast<std::uint8_t>(std::toupper(128 + i));
  LoadUpperTableFrom(128, entries);
}

void LoadUpperTableFrom(std::uint16_t count, const std::uint8_t* entries) {
  // A count of 128 gives 255, so every entry is used; 0 gives 127, below the table's first byte,
  // so none is.
  UpperBound = static_cast<std::uint8_t>((count + 127) % 256);
  // Copies 128 entries whatever count says, so entries must hold that many.
  std::memcpy(UpperTable, entries, sizeof UpperTable);
}

std::uint8_t UpperChar(std::uint8_t byte) {
  if (byte < 128) return (byte >= 'a' && byte <= 'z') ? static_cast<std::uint8_t>(byte - 32) : byte;
  if (byte <= UpperBound) return UpperTable[byte - 128];
  return byte;
}

LongString UpperString(std::string_view text) {
  LongString upper(text);
  // Skips the length byte in front of the text.
  std::uint8_t* bytes = upper.Counted() + 1;
  for (std::size_t i = 0; i < upper.Length(); ++i) bytes[i] = UpperChar(bytes[i]);
  return upper;
}

}  // namespace marvek
