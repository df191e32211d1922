// SPDX-License-Identifier: MIT
// A line of an item list ("items.list"), as marvek-dump extract writes it
// and marvek-res build --items reads it: the text's name, one TAB, the key,
// and an LF (a CR before the LF is part of the line end).
//
// In both fields a backslash starts an escape: \\ a backslash, \t a TAB,
// \n an LF, \r a CR and \xHH the byte of two hexadecimal digits, so any
// name and any key can be written. The writer uses \xHH for the other
// control bytes, bytes that are no valid UTF-8, and a blank at the start or
// end of a field (so that no reader trims it); valid UTF-8 and the other
// printable ASCII bytes stand as they are.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/counted_string.h"
#include "tool_common/text_writer.h"

namespace marvek {

// One field: bytes as they are, but for the escapes above; appended to out.
void PutItemListField(std::string_view bytes, TextWriter& out);

// The line of one item, with its LF.
void PutItemListLine(std::string_view text, std::string_view key, TextWriter& out);

// The fields of a line read, their escapes decoded.
struct ItemListLine {
  char Text[kFileNameCapacity] = {};
  std::size_t TextLength = 0;
  char Key[kLineCapacity] = {};
  std::size_t KeyLength = 0;

  std::string_view TextView() const { return {Text, TextLength}; }
  std::string_view KeyView() const { return {Key, KeyLength}; }
};

// Reads line (without its line end) into read. False, with the words that
// name the problem in problem, for a line that is no item: no TAB or more
// than one, a backslash that starts no escape, no text name, a name longer
// than kFileNameCapacity or a key longer than kLineCapacity bytes.
bool ReadItemListLine(std::string_view line, ItemListLine& read, std::string_view& problem);

}  // namespace marvek
