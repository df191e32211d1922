// SPDX-License-Identifier: MIT
#include "texts/text_lines.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/counted_string.h"
#include "base/heap_string.h"
#include "collections/item_collection.h"
#include "texts/line_stop.h"

namespace marvek {
namespace {

// Reads one line into the counted string line (length byte first): up to
// and including its end. Bytes past the line capacity are skipped; Ctrl-Z
// and the end of input end the line without being taken. Each block is
// searched for the line's stop as a whole, so the cost per byte is that of
// the search and the one copy. True when the line found its end (CR, LF or
// Ctrl-Z), false when the input ended under it. facts gets what the
// warnings need: the line's whole length, its first byte cut off, and
// (while lookForLineFeed) whether it holds an LF.
template <LineEnds kEnds>
bool ReadLine(TextInput& input, std::uint8_t (&line)[kLineCapacity + 1], bool lookForLineFeed,
              LineFacts& facts) {
  std::size_t length = 0;
  bool ended = false;
  facts = LineFacts{};
  for (;;) {
    std::span<const std::uint8_t> block = input.Block();
    if (block.empty()) break;
    std::size_t taken = kEnds == LineEnds::Any ? FindAnyLineStop(block.data(), block.size())
                                               : FindLineStop(block.data(), block.size());
    std::size_t kept = std::min(taken, kLineCapacity - length);
    std::memcpy(line + 1 + length, block.data(), kept);
    if (kept < taken && facts.Length <= kLineCapacity) facts.FirstCut = block[kept];
    length += kept;
    facts.Length += taken;
    if (kEnds == LineEnds::CarriageReturn && lookForLineFeed && !facts.LoneLineFeed &&
        std::memchr(block.data(), kLineFeed, taken) != nullptr)
      facts.LoneLineFeed = true;
    if (taken == block.size()) {  // the line goes on in the next block
      input.Take(taken);
      continue;
    }
    ended = true;
    std::uint8_t stop = block[taken];
    if (stop == kEndOfText) {
      input.Take(taken);
      break;
    }
    input.Take(taken + 1);
    if (stop == kLineFeed) break;  // an LF alone ends it (LineEnds::Any only)
    // and one LF straight behind the CR
    std::span<const std::uint8_t> next = input.Block();
    if (!next.empty() && next[0] == kLineFeed) input.Take(1);
    break;
  }
  line[0] = static_cast<std::uint8_t>(length);
  return ended;
}

bool EndOfInput(TextInput& input) {
  std::span<const std::uint8_t> block = input.Block();
  return block.empty() || block[0] == kEndOfText;
}

// The bytes behind a Ctrl-Z that ends the input, read to be counted; the
// Ctrl-Z itself is not counted.
std::uint64_t BytesBehindEndOfText(TextInput& input) {
  input.Take(1);
  std::uint64_t count = 0;
  for (std::span<const std::uint8_t> block = input.Block(); !block.empty(); block = input.Block()) {
    count += block.size();
    input.Take(block.size());
  }
  return count;
}

template <LineEnds kEnds>
TextEnd ReadAll(TextInput& input, StringList& lines, LineWatcher& watcher, std::string_view name) {
  std::uint8_t line[kLineCapacity + 1];
  std::uint16_t lineCounter = 0;
  LineWarnings warnings;
  LineFacts facts;
  while (!EndOfInput(input)) {
    // A line that a failed read cut short is not counted: the diagnostic
    // names the last line read whole.
    if (!ReadLine<kEnds>(input, line, warnings.LookForLineFeed(), facts) && input.ReadFailed()) break;
    ++lineCounter;
    watcher.LineCounted(lineCounter);
    warnings.Tell(line, facts, watcher);
    if (lineCounter > MaxCapacity) {
      LineWarnings::TellTooManyLines(name, watcher);
      if (watcher.StopPastLineLimit()) return TextEnd::PastLineLimit;
    }
    if (line[0] == 0) {
      line[0] = 1;
      line[1] = ' ';
    }
    lines.Add(MakeHeapString(line));
  }
  std::span<const std::uint8_t> rest = input.Block();
  if (!rest.empty() && rest[0] == kEndOfText) {
    std::uint64_t behind = BytesBehindEndOfText(input);
    if (behind > 0) LineWarnings::TellEndOfTextBefore(behind, watcher);
  }
  return TextEnd::Whole;
}

}  // namespace

TextEnd ReadTextLines(TextInput& input, StringList& lines, LineEnds ends, LineWatcher& watcher,
                      std::string_view name) {
  if (ends == LineEnds::Any) return ReadAll<LineEnds::Any>(input, lines, watcher, name);
  return ReadAll<LineEnds::CarriageReturn>(input, lines, watcher, name);
}

}  // namespace marvek
