// SPDX-License-Identifier: MIT
#include "tool_common/utf8_sequence.h"

namespace marvek {

std::size_t MultiByteSequenceAt(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned least = 0;
  unsigned code = 0;
  // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // The lead byte is already read, so at must be below bytes.size(), and this subtraction cannot
  // wrap.
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // E0 80 80 passes the loop as 0, below 0x800; ED A0 80 gives the surrogate 0xD800.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool IsC1Control(std::string_view bytes, std::size_t at, std::size_t length) {
  // After lead C2 the second byte equals the code point: C2 85 is U+0085.
  return length == 2 && static_cast<unsigned char>(bytes[at]) == 0xC2 &&
         static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
}

}  // namespace marvek
