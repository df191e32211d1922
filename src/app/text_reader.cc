#include "app/text_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "app/diagnostics.h"
#include "app/line_stop.h"
#include "app/line_warnings.h"
#include "app/run_block.h"
#include "app/run_globals.h"
#include "base/text_channel.h"
#include "collections/item_collection.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

constexpr std::uint8_t kLineFeed = 0x0A;

// Reads one line into the counted string line (length byte first): up to
// and including its CR and one LF straight behind it. Bytes past the line
// capacity are skipped; Ctrl-Z and the end of input end the line without
// being taken. Each block is searched for CR and Ctrl-Z as a whole, so the
// cost per byte is that of the search and the one copy. True when the line
// found its end (CR or Ctrl-Z), false when the input ended under it. facts
// gets what the warnings need: the line's whole length, its first byte cut
// off, and (while lookForLineFeed) whether it holds an LF.
bool ReadLine(TextInput& input, std::uint8_t (&line)[kLineCapacity + 1], bool lookForLineFeed,
              LineFacts& facts) {
  std::size_t length = 0;
  bool ended = false;
  facts = LineFacts{};
  for (;;) {
    std::span<const std::uint8_t> block = input.Block();
    if (block.empty()) break;
    std::size_t taken = FindLineStop(block.data(), block.size());
    std::size_t kept = std::min(taken, kLineCapacity - length);
    std::memcpy(line + 1 + length, block.data(), kept);
    if (kept < taken && facts.Length <= kLineCapacity) facts.FirstCut = block[kept];
    length += kept;
    facts.Length += taken;
    if (lookForLineFeed && !facts.LoneLineFeed && std::memchr(block.data(), kLineFeed, taken) != nullptr)
      facts.LoneLineFeed = true;
    if (taken == block.size()) {  // the line goes on in the next block
      input.Take(taken);
      continue;
    }
    ended = true;
    if (block[taken] == kEndOfText) {
      input.Take(taken);
      break;
    }
    input.Take(taken + 1);  // and one LF straight behind the CR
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

// "<name> (<number>)" and CR alone, so the next progress text overwrites it.
// The number goes up by one a line, so its digits are carried on in place
// and the name is laid down once, not made anew for every line.
class ProgressText {
 public:
  explicit ProgressText(const FileName& name) : digitsAt_(name.Length() + 2), digitsEnd_(digitsAt_ + 1) {
    std::memcpy(text_, name.View().data(), name.Length());
    text_[name.Length()] = ' ';
    text_[name.Length() + 1] = '(';
    text_[digitsAt_] = '0';
  }

  // Counts one more line and shows its number.
  void ShowNext() {
    std::size_t at = digitsEnd_;
    while (at > digitsAt_ && text_[at - 1] == '9') text_[--at] = '0';
    if (at > digitsAt_) {
      ++text_[at - 1];
    } else {  // all nines: one digit more, a 1 before the zeros
      text_[digitsAt_] = '1';
      text_[digitsEnd_++] = '0';
    }
    text_[digitsEnd_] = ')';
    text_[digitsEnd_ + 1] = '\r';
    WriteConsole(std::string_view(text_, digitsEnd_ + 2));
  }

 private:
  char text_[kFileNameCapacity + 9];  // the name, " (", five digits, ")" and CR at the most
  std::size_t digitsAt_;
  std::size_t digitsEnd_;
};

}  // namespace

void ReadTextFileInBlocks(const FileName& name, std::size_t blockBytes) {
  // The file is read in the run's block: a few large reads for the largest
  // text, where blocks of the console channel's size took thousands.
  TextInput input(RunBlock().first(blockBytes < kTextFileBlockBytes ? blockBytes : kTextFileBlockBytes));
  bool opened = input.Open(name.CString());
  // The open is judged once, here: its recorded error is taken back so that
  // it holds back neither the console text nor the reads that follow.
  ClearPendingIoError();
  CurrentFile = name;
  CurrentLine = 0;
  std::uint16_t lineCounter = 0;

  // A file that cannot be read whole would leave a list short of its lines
  // (or empty) in place of the user's item: the run ends instead.
  if (!opened) FileError(name.View(), " cannot be read.");  // before any output is written
  WriteConsole("\r\n");

  std::uint8_t line[kLineCapacity + 1];
  ProgressText progress(name);
  LineWarnings warnings;
  LineFacts facts;
  while (!EndOfInput(input)) {
    // A line that a failed read cut short is not counted: the diagnostic
    // names the last line read whole.
    if (!ReadLine(input, line, warnings.LookForLineFeed(), facts) && input.ReadFailed()) break;
    ++lineCounter;
    CurrentLine = static_cast<std::int16_t>(lineCounter);
    progress.ShowNext();
    warnings.Tell(line, facts);
    if (lineCounter > MaxCapacity) LineWarnings::TellTooManyLines(name);
    if (line[0] == 0) {
      line[0] = 1;
      line[1] = ' ';
    }
    Lines->Add(MakeHeapString(line));
  }
  if (input.ReadFailed()) FileError(name.View(), " cannot be read.");
  input.Close();
}

void ReadTextFile(const FileName& name) { ReadTextFileInBlocks(name, kTextFileBlockBytes); }

}  // namespace marvek
