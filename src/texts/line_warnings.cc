// SPDX-License-Identifier: MIT
#include "texts/line_warnings.h"

#include <cstring>

#include "base/decimal_text.h"
#include "collections/item_collection.h"
#include "texts/text_lines.h"

namespace marvek {
namespace {

// Words the warnings about a text's lines and hands each to the LineWatcher. Tell runs after each
// counted line and judges it by its LineFacts; the two static tellers serve the Ctrl-Z and the
// list's limit. Each message is built in a WarningText on the stack, so a watcher that keeps the
// words must copy them before Warn returns.
bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The bytes a UTF-8 sequence takes by its first byte; 1 for any other byte.
std::size_t SequenceBytes(std::uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// True when the kept bytes end in the first bytes of a UTF-8 character whose
// next byte is the first one cut.
bool CutInsideCharacter(const std::uint8_t* kept, std::size_t length, std::uint8_t firstCut) {
  // A character can be split only where the first byte cut continues one.
  if (!IsContinuation(firstCut)) return false;
  // Walks back to the lead byte, at most three bytes, as a sequence has four at most. Kept E2 82
  // with AC cut: 82 is passed over, E2 at back 2 needs 3 bytes, so the cut splits it. Kept E2 82
  // AC is whole, as 3 is not more than 3.
  for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
    std::uint8_t byte = kept[length - back];
    if (IsContinuation(byte)) continue;
    return SequenceBytes(byte) > back;
  }
  return false;
}

// A warning's words, made in place; what passes its size is dropped.
class WarningText {
 public:
  WarningText& Append(std::string_view piece) {
    // length_ never passes the array's size, so room cannot wrap below zero; once full, it is 0
    // and nothing more is copied.
    std::size_t room = sizeof text_ - length_;
    std::size_t taken = piece.size() < room ? piece.size() : room;
    std::memcpy(text_ + length_, piece.data(), taken);
    length_ += taken;
    return *this;
  }
  std::string_view View() const { return {text_, length_}; }

 private:
  char text_[kFileNameCapacity + 160] = {};
  std::size_t length_ = 0;
};

}  // namespace

void LineWarnings::Tell(const std::uint8_t* line, const LineFacts& facts, LineWatcher& watcher) {
  if (facts.LoneLineFeed && !toldLineFeed_) {
    // Set for good, this also makes LookForLineFeed false, which spares later lines the search.
    toldLineFeed_ = true;
    watcher.Warn(
        "Lines end in CR LF, and this text holds an LF alone, which stays in the line; convert the text "
        "first (sed 's/$/\\r/' or unix2dos), or read it with --line-ends any, as marvek(1) shows. ");
  }
  if (facts.Length <= kLineCapacity) return;
  WarningText message;
  message.Append("The line is cut to 255 bytes");
  if (CutInsideCharacter(line + 1, line[0], facts.FirstCut)) message.Append(", inside a UTF-8 character");
  message.Append(": ").Append(DecimalText(static_cast<long long>(facts.Length - kLineCapacity)).View());
  // 256 bytes lose one, hence the singular.
  message.Append(facts.Length - kLineCapacity == 1 ? " byte is dropped. " : " bytes are dropped. ");
  watcher.Warn(message.View());
}

void LineWarnings::TellEndOfTextBefore(std::uint64_t behind, LineWatcher& watcher) {
  WarningText message;
  message.Append("A Ctrl-Z ends the text before its end: ");
  message.Append(DecimalText(static_cast<long long>(behind)).View());
  message.Append(behind == 1 ? " byte behind it is not read. " : " bytes behind it are not read. ");
  watcher.Warn(message.View());
}

void LineWarnings::TellTooManyLines(std::string_view name, LineWatcher& watcher) {
  WarningText message;
  message.Append("The text ").Append(name).Append(" has more than ");
  message.Append(DecimalText(MaxCapacity).View()).Append(" lines, the most a list holds: line ");
  // Widened before the 1 is added, so the sum is not bound by MaxCapacity's own type.
  message.Append(DecimalText(static_cast<long long>(MaxCapacity) + 1).View()).Append(" cannot be stored. ");
  watcher.Warn(message.View());
}

}  // namespace marvek
