// SPDX-License-Identifier: MIT
#include "tool_common/item_list_line.h"

#include "tool_common/utf8_sequence.h"

namespace marvek {
namespace {

// Turns a text name and a key into one line and back again. Writing escapes each field on its own,
// so the TAB and LF added around the fields are the only raw ones in the line. Reading therefore
// splits at the TAB first and decodes the two fields afterwards; decoding first would turn an
// escaped TAB into a second separator. Both directions look up the same table of named escapes,
// which keeps them in step.
const char kHex[] = "0123456789ABCDEF";

// The escapes of a field that stand for one byte each, besides \xHH.
struct NamedEscape {
  char Byte;
  char Letter;
};
constexpr NamedEscape kNamedEscapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

// Takes either case, though the writer puts out capitals only; -1 marks a character that is no
// digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The named escape of the letter after a backslash, or null.
const NamedEscape* NamedEscapeOf(char letter) {
  const NamedEscape* named = nullptr;
  for (const NamedEscape& escape : kNamedEscapes) {
    if (escape.Letter == letter) named = &escape;
  }
  return named;
}

// Decodes the escapes of field into out, keeping at most capacity bytes
// but counting them all in length; false, naming the problem, for a
// backslash that starts no escape.
bool Unescape(std::string_view field, char* out, std::size_t capacity, std::size_t& length,
              std::string_view& problem) {
  length = 0;
  // Counting goes on past capacity while storing stops, so the caller can tell an overlong field
  // from one that just fits.
  auto put = [&](char c) {
    if (length < capacity) out[length] = c;
    ++length;
  };
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      put(c);
      continue;
    }
    // A backslash at the very end gives NUL here, which is neither 'x' nor a named letter, so it
    // is refused below.
    char next = i + 1 < field.size() ? field[i + 1] : '\0';
    ++i;
    if (next == 'x') {
      int high = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
      int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
      if (high < 0 || low < 0) {
        problem = "\\x is not followed by two hexadecimal digits";
        return false;
      }
      put(static_cast<char>(high * 16 + low));
      // The index already stands on the 'x'; two more put it on the second digit and the loop
      // steps past that. For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, an 'A'.
      i += 2;
      continue;
    }
    const NamedEscape* named = NamedEscapeOf(next);
    if (named == nullptr) {
      problem = "a backslash starts no escape (\\\\, \\t, \\n, \\r or \\xHH)";
      return false;
    }
    put(named->Byte);
  }
  return true;
}

}  // namespace

void PutItemListField(std::string_view bytes, TextWriter& out) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    std::size_t sequence = byte < 0x80 ? 0 : MultiByteSequenceAt(bytes, i);
    if (sequence != 0) {
      out.Put(bytes.substr(i, sequence));
      i += sequence;
      continue;
    }
    // A blank inside the field stays as it is: " a b" is written \x20a b. A field of one blank is
    // an edge too.
    bool edge = i == 0 || i + 1 == bytes.size();
    const NamedEscape* named = nullptr;
    for (const NamedEscape& escape : kNamedEscapes) {
      if (static_cast<unsigned char>(escape.Byte) == byte) named = &escape;
    }
    // Named escapes are tried before the range test, since TAB, LF and CR lie below 0x20 and would
    // otherwise come out as \xHH.
    if (named != nullptr) {
      char escaped[2] = {'\\', named->Letter};
      out.Put(std::string_view(escaped, 2));
    } else if (byte < 0x20 || byte >= 0x7F || (byte == ' ' && edge)) {
      char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.Put(std::string_view(escaped, 4));
    } else {
      out.PutChar(static_cast<char>(byte));
    }
    ++i;
  }
}

void PutItemListLine(std::string_view text, std::string_view key, TextWriter& out) {
  PutItemListField(text, out);
  out.PutChar('\t');
  PutItemListField(key, out);
  out.PutChar('\n');
}

bool ReadItemListLine(std::string_view line, ItemListLine& read, std::string_view& problem) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) {
    problem = "no TAB between the text and the key";
    return false;
  }
  std::string_view textField = line.substr(0, tab);
  std::string_view keyField = line.substr(tab + 1);
  if (keyField.find('\t') != std::string_view::npos) {
    problem = "more than one TAB (a TAB in a name or a key is written \\t)";
    return false;
  }
  constexpr std::string_view kTextTooLong = "a text name is at most 4095 bytes long";
  constexpr std::string_view kKeyTooLong = "a key is at most 255 bytes long";
  // An escape is at most four bytes for one: a field of more than four
  // times the most bytes is too long whatever it holds.
  if (textField.size() > kFileNameCapacity * 4 || keyField.size() > kLineCapacity * 4) {
    problem = textField.size() > kFileNameCapacity * 4 ? kTextTooLong : kKeyTooLong;
    return false;
  }
  // On failure read may be partly filled, so its fields count only when the whole function returns
  // true.
  if (!Unescape(textField, read.Text, sizeof read.Text, read.TextLength, problem) ||
      !Unescape(keyField, read.Key, sizeof read.Key, read.KeyLength, problem))
    return false;
  // Only the name must be there; an empty key is accepted.
  if (read.TextLength == 0) {
    problem = "no text name before the TAB";
    return false;
  }
  // The decoded length can exceed the array, as Unescape counts bytes it did not store; TextView
  // would then run past Text, so such a line must be refused.
  if (read.TextLength > kFileNameCapacity) {
    problem = kTextTooLong;
    return false;
  }
  if (read.KeyLength > kLineCapacity) {
    problem = kKeyTooLong;
    return false;
  }
  return true;
}

}  // namespace marvek
