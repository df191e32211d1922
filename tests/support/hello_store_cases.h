// SPDX-License-Identifier: MIT
// The files one store of the single line Hello gives, byte for byte, as a
// table shared by the resource library's tests (which store through
// ResourceFile) and the end-to-end tests (which run marvek over a text
// holding that line): the same bytes, checked both ways. The bytes are
// written out from the layout, not made by the code under test.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/byte_string.h"

namespace marvek::testing {

// The one line Hello stored under "Txt" in a new file.
inline const std::string& HelloPart() {
  static const std::string bytes =
      ByteString({0x46, 0x42, 0x50, 0x52, 0x2D, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00,  // header
                  0x37, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00,                          // the list
                  0x05, 0x48, 0x65, 0x6C, 0x6C, 0x6F,                                      // Hello
                  0x01, 0x00, 0x08, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x00, 0x00,              // index
                  0x0E, 0x00, 0x00, 0x00, 0x03, 0x54, 0x78, 0x74, 0x00,                    //
                  0x46, 0x42, 0x42, 0x4C, 0x35, 0x00, 0x00, 0x00});                        // trailer
  return bytes;
}

struct HelloStoreCase {
  std::string Name;
  std::string Before;  // the file before the store; empty: there is none
  std::string Key;     // empty: the default key, Txt
  std::string After;
};

// The part of HelloPart() with Hello stored again behind the first record,
// its index (count, capacity 8, growth step 8, then entries) rewritten.
inline std::string HelloStoredAgain(int count, const std::string& entries) {
  std::string index = Le16(count) + Le16(8) + Le16(8) + entries + std::string(1, '\0');
  std::int32_t partSize = 40 + static_cast<std::int32_t>(index.size());
  return "FBPR" + Le32(partSize) + Le32(40) + HelloPart().substr(12, 14) + HelloPart().substr(12, 14) +
         index + "FBBL" + Le32(partSize + 8);
}

inline std::vector<HelloStoreCase> HelloStoreCases() {
  const std::string first = Le32(12) + Le32(14) + "\x03";
  const std::string second = Le32(26) + Le32(14) + "\x03";
  return {
      {"NewFile", "", "", HelloPart()},
      {"ReplacedItem", HelloPart(), "", HelloStoredAgain(1, second + "Txt")},
      {"AddedItem", HelloPart(), "Doc", HelloStoredAgain(2, second + "Doc" + first + "Txt")},
      // Keys compare byte for byte: "txt" sorts behind "Txt", "TXT" before it.
      {"LowerCaseKeyBehindTxt", HelloPart(), "txt", HelloStoredAgain(2, first + "Txt" + second + "txt")},
      {"UpperCaseKeyBeforeTxt", HelloPart(), "TXT", HelloStoredAgain(2, second + "TXT" + first + "Txt")},
  };
}

inline void PrintTo(const HelloStoreCase& c, std::ostream* out) { *out << c.Name; }

}  // namespace marvek::testing
