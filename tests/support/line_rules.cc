// SPDX-License-Identifier: MIT
#include "support/line_rules.h"

namespace marvek::testing {
namespace {

// Builds, without reading any text itself, the inputs and the lines and warnings expected of them.
// Small helpers make long runs of bytes and warning records, and LineRules puts both together into
// its cases. The records take their words from the message functions further down, so the table
// and the full diagnostics of WarningText share one wording. No state is kept between calls, so
// their order does not matter.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Twenty lines of 55 bytes (1120 bytes in all), as a Linux editor writes
// them with LF alone, or converted with a CR in front of each LF.
std::string TwentyLines(const std::string& lineEnd) {
  std::string text;
  // The letters run from 'a' to 't', a different one for each line, so a lost, doubled or swapped
  // line shows in a comparison.
  for (char c = 'a'; c < 'a' + 20; ++c) text += Repeat(c, 55) + lineEnd;
  return text;
}

std::vector<std::string> TwentyLinesList() {
  std::vector<std::string> lines;
  // Must keep the letters and the width of TwentyLines: these are its lines with the line end
  // taken off.
  for (char c = 'a'; c < 'a' + 20; ++c) lines.push_back(Repeat(c, 55));
  return lines;
}

// Leaves insideCharacter at false, so a case built with this expects the wording without the UTF-8
// part.
LineWarning Cut(int line, std::size_t dropped) { return {line, CutMessage(dropped)}; }
LineWarning LoneLineFeed(int line) { return {line, kLoneLineFeedMessage}; }
// In the table, line is the last line stored before the Ctrl-Z, and 0 when there is none; behind
// counts every byte after it, line ends included: "b\r\n" makes 3.
LineWarning EndOfText(int line, std::size_t behind) { return {line, EndOfTextMessage(behind)}; }

}  // namespace

// The backslash is doubled so that the message shows \r for sed to read, not a real CR. The blank
// at the end belongs to the text, as in the other messages, and comparisons need it.
const char kLoneLineFeedMessage[] =
    "Lines end in CR LF, and this text holds an LF alone, which stays in the line; convert the text first "
    "(sed 's/$/\\r/' or unix2dos), or read it with --line-ends any, as marvek(1) shows. ";

std::string CutMessage(std::size_t dropped, bool insideCharacter) {
  // For example, 45 dropped bytes give ": 45 bytes are dropped. ", and a single one gives ": 1
  // byte is dropped. ".
  return std::string("The line is cut to 255 bytes") + (insideCharacter ? ", inside a UTF-8 character" : "") +
         ": " + std::to_string(dropped) + (dropped == 1 ? " byte is dropped. " : " bytes are dropped. ");
}

std::string EndOfTextMessage(std::size_t behind) {
  return "A Ctrl-Z ends the text before its end: " + std::to_string(behind) +
         (behind == 1 ? " byte behind it is not read. " : " bytes behind it are not read. ");
}

std::string WarningText(const std::string& file, const LineWarning& warning) {
  if (warning.Line == 0) return "Warning: " + file + " " + warning.Message;
  return "Warning: " + file + "(" + std::to_string(warning.Line) + "): " + warning.Message + "\r\n";
}

// The s suffix keeps NUL bytes in a string, where a plain literal would end at the first one.
// Literals are split after \x1a because a hex escape takes in every hex digit that follows, so
// "\x1a" and "b" must stay apart.
std::vector<LineRule> LineRules() {
  using namespace std::string_literals;
  const std::string x300 = Repeat('x', 300);
  // Exactly the longest line that is stored whole; with one "y" more, the same 255 bytes are
  // expected and one is reported dropped.
  const std::string x255 = Repeat('x', 255);
  // A case without a fourth member expects no warnings. Several LFs in one line give a single
  // warning, and it comes before that of the cut. For the block cases, offsets count from 0: 300 +
  // 83 bytes put the CR at 383 and the LF at 384, the start of the fourth block, with 383 - 255 =
  // 128 bytes dropped.
  return {
      {"a Linux text is one line, cut at 255",
       TwentyLines("\n"),
       {TwentyLines("\n").substr(0, 255)},
       {LoneLineFeed(1), Cut(1, 20 * 56 - 255)}},
      {"the same text converted to CR LF", TwentyLines("\r\n"), TwentyLinesList()},
      {"empty file", "", {}},
      {"Ctrl-Z first",
       "\x1a"
       "AB\r\n",
       {},
       {EndOfText(0, 4)}},
      {"Ctrl-Z first, then a line",
       "\x1a"
       "abc\r\n",
       {},
       {EndOfText(0, 5)}},
      {"Ctrl-Z as the last byte is no loss", "a\r\n\x1a", {"a"}},
      {"Ctrl-Z alone", "\x1a", {}},
      {"CR LF alone", "\r\n", {" "}},
      {"an empty line stored as one blank", "a\r\n\r\n", {"a", " "}},
      {"a final CR LF adds no line", "a\r\n", {"a"}},
      {"no line end at the end", "a\r\nb", {"a", "b"}},
      {"LF alone is a byte", "a\nb\n", {"a\nb\n"}, {LoneLineFeed(1)}},
      {"LF before CR is a byte", "\n\r", {"\n"}, {LoneLineFeed(1)}},
      {"CR alone", "a\rb", {"a", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", " ", "b"}},
      {"only one LF after CR", "a\r\n\nb", {"a", "\nb"}, {LoneLineFeed(2)}},
      {"Ctrl-Z ends the input",
       "a\x1a"
       "b\r\n",
       {"a"},
       {EndOfText(1, 3)}},
      {"Ctrl-Z at a line start",
       "a\r\n\x1a"
       "b\r\n",
       {"a"},
       {EndOfText(1, 3)}},
      {"Ctrl-Z between CR and LF", "a\r\x1a\n", {"a"}, {EndOfText(1, 1)}},
      {"blanks and tabs stay", "  \t\r\n\t\r\n", {"  \t", "\t"}},
      {"blanks and tabs around a line stay", " \t \r\n", {" \t "}},
      {"a single blank stays", " \r\n", {" "}},
      {"NUL and high bytes", "\0\x80\xfe\xff\r\n"s, {"\0\x80\xfe\xff"s}},
      {"NUL, high bytes and ESC", "\0\x80\xff\x1b\r\n"s, {"\0\x80\xff\x1b"s}},
      {"255 bytes fit", x255 + "\r\nb", {x255, "b"}},
      {"256 bytes are cut", x255 + "y\r\nb", {x255, "b"}, {Cut(1, 1)}},
      {"300-byte line", x300 + "\r\nnext\r\n", {x255, "next"}, {Cut(1, 45)}},
      {"300 bytes are cut, the tail up to CR LF skipped", x300 + "\r\nnext", {x255, "next"}, {Cut(1, 45)}},
      {"a cut tail ends at CR alone", x300 + "\rnext", {x255, "next"}, {Cut(1, 45)}},
      {"a cut tail keeps the empty line behind it", x300 + "\r\n\r\nb", {x255, " ", "b"}, {Cut(1, 45)}},
      {"Ctrl-Z in a cut tail ends the input",
       x300 + "\x1a"
              "more\r\n",
       {x255},
       {Cut(1, 45), EndOfText(1, 6)}},
      {"a cut line at the end of the file", x300, {x255}, {Cut(1, 45)}},
      // 128-byte blocks: the line end, Ctrl-Z or a cut split across reads.
      {"CR at 127, LF at 128", Repeat('a', 127) + "\r\nb", {Repeat('a', 127), "b"}},
      {"CR at 127, CR at 128", Repeat('a', 127) + "\r\rb", {Repeat('a', 127), " ", "b"}},
      {"CR last byte of the file at 127", Repeat('a', 127) + "\r", {Repeat('a', 127)}},
      {"Ctrl-Z at 128",
       Repeat('a', 128) + "\x1a"
                          "b\r\n",
       {Repeat('a', 128)},
       {EndOfText(1, 3)}},
      {"Ctrl-Z at 128, no line end after",
       Repeat('a', 128) + "\x1a"
                          "b",
       {Repeat('a', 128)},
       {EndOfText(1, 1)}},
      {"Ctrl-Z with 300 bytes behind it, read across blocks",
       "a\r\n\x1a" + Repeat('z', 300),
       {"a"},
       {EndOfText(1, 300)}},
      {"line from 120 to 400",
       Repeat('a', 118) + "\r\n" + Repeat('b', 280) + "\r\nc",
       {Repeat('a', 118), Repeat('b', 255), "c"},
       {Cut(2, 25)}},
      {"300-byte line over two block ends",
       Repeat('a', 100) + "\r\n" + Repeat('y', 300) + "\r\nc",
       {Repeat('a', 100), Repeat('y', 255), "c"},
       {Cut(2, 45)}},
      {"CR LF split at 255", Repeat('b', 255) + "\r\n" + "c", {Repeat('b', 255), "c"}},
      {"CR at 383, LF at 384",
       Repeat('b', 300) + Repeat('c', 83) + "\r\nd",
       {Repeat('b', 255), "d"},
       {Cut(1, 128)}},
      {"lines of 60 across blocks",
       Repeat('p', 60) + "\r\n" + Repeat('q', 60) + "\r\n" + Repeat('r', 60) + "\r\n" + Repeat('s', 60),
       {Repeat('p', 60), Repeat('q', 60), Repeat('r', 60), Repeat('s', 60)}},
  };
}

}  // namespace marvek::testing
