// SPDX-License-Identifier: MIT
#include "blanked_source.h"

namespace layering {

// Overwrites the comments and literals of a C++ source with spaces in one forward scan, keeping
// its length. IsNamePart, asked about the preceding character, keeps the apostrophe in 1'000 from
// opening a literal.
bool IsNamePart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Blanked(const std::string& text) {
  std::string out = text;
  std::size_t i = 0;
  auto blank = [&](std::size_t at) {
    if (out[at] != '\n') out[at] = ' ';
  };
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') blank(i++);
    } else if (text.compare(i, 2, "/*") == 0) {
      std::size_t end = text.find("*/", i + 2);
      // An unclosed comment runs to the end of the text.
      end = end == std::string::npos ? text.size() : end + 2;
      while (i < end) blank(i++);
    } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !IsNamePart(text[i - 1]))) {
      std::size_t open = text.find('(', i);
      // For R"x(a)x" the closing mark is )x", so quotes inside do not end it.
      std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = text.find(close, open);
      end = end == std::string::npos ? text.size() : end + close.size();
      while (i < end) blank(i++);
    } else if (text[i] == '"' || (text[i] == '\'' && (i == 0 || !IsNamePart(text[i - 1])))) {
      char quote = text[i];
      blank(i++);
      while (i < text.size() && text[i] != quote) {
        // The backslash goes together with the character after it, so \" does not close the
        // literal.
        if (text[i] == '\\' && i + 1 < text.size()) blank(i++);
        blank(i++);
      }
      if (i < text.size()) blank(i++);
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace layering
