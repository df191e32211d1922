// SPDX-License-Identifier: MIT
#include "tool_common/text_writer.h"

#include <cerrno>
#include <cstring>

#include "base/decimal_text.h"
#include "base/heap.h"
#include "base/os_calls.h"
#include "tool_common/utf8_sequence.h"

namespace marvek {

// Text collects in a buffer supplied by the derived class and reaches its Drain when more text
// meets a full buffer, or on Flush. The decimal and quoting helpers all go through Put; FdWriter
// drains to a descriptor, HeldText to a growing heap block. One failed Drain sets failed_ for
// good, and Flush then returns false.
void TextWriter::Put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == capacity_) {
      // A writer that cannot pass its text on keeps what it holds and drops
      // the rest, so a message is cut rather than lost.
      if (failed_ || !Drain(storage_, used_)) {
        failed_ = true;
        return;
      }
      used_ = 0;
    }
    std::size_t room = capacity_ - used_;
    std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(storage_ + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void TextWriter::PutDecimal(long long value) { Put(DecimalText(value).View()); }

void TextWriter::PutQuoted(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  PutChar('"');
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      char escaped[2] = {'\\', c};
      Put(std::string_view(escaped, 2));
    } else if (b >= 0x20 && b < 0x7F) {
      PutChar(c);
    } else {
      char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      Put(std::string_view(escaped, 4));
    }
  }
  PutChar('"');
}

void TextWriter::PutShown(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  PutChar('"');
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // Zero means ASCII or no valid sequence; such a byte is judged alone and i moves by one, so a
    // valid sequence right behind a bad byte is still found.
    std::size_t sequence = b < 0x80 ? 0 : MultiByteSequenceAt(bytes, i);
    if (sequence != 0 && !IsC1Control(bytes, i, sequence)) {
      Put(bytes.substr(i, sequence));
      i += sequence;
      continue;
    }
    if (b == '"' || b == '\\') {
      char escaped[2] = {'\\', static_cast<char>(b)};
      Put(std::string_view(escaped, 2));
    } else if (b >= 0x20 && b < 0x7F) {
      PutChar(static_cast<char>(b));
    } else {
      // The high four bits pick the first digit, the low four the second: byte 0x1B becomes \x1B.
      char escaped[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      Put(std::string_view(escaped, 4));
    }
    ++i;
  }
  PutChar('"');
}

bool TextWriter::Flush() {
  if (failed_) return false;
  if (used_ == 0) return true;
  if (!Drain(storage_, used_)) {
    // used_ stays as it is, so FixedText still shows its text after a Flush.
    failed_ = true;
    return false;
  }
  used_ = 0;
  return true;
}

bool FdWriter::Drain(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = OsWrite(fd_, bytes, count);
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC stands in for it.
      error_ = written < 0 ? errno : ENOSPC;
      return false;
    }
    // A write may take only part; the loop goes on with the rest.
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

HeldText::~HeldText() {
  if (held_ != nullptr) Release(held_, heldCapacity_);
}

bool HeldText::Drain(const char* bytes, std::size_t count) {
  if (heldBytes_ + count > heldCapacity_) {
    // The first 4096 bytes get a block of 8192; a third full buffer needs 12288 and doubles it to
    // 16384.
    std::size_t capacity = heldCapacity_ == 0 ? 2 * sizeof buffer_ : heldCapacity_;
    while (capacity < heldBytes_ + count) capacity *= 2;
    held_ =
        static_cast<char*>(held_ == nullptr ? Allocate(capacity) : Resize(held_, heldCapacity_, capacity));
    heldCapacity_ = capacity;
  }
  std::memcpy(held_ + heldBytes_, bytes, count);
  heldBytes_ += count;
  return true;
}

std::string_view HeldText::View() {
  // Without this, the tail still in buffer_ would be missing from the view.
  Flush();
  return {held_ == nullptr ? "" : held_, heldBytes_};
}

void HeldText::PassOn(TextWriter& out) { out.Put(View()); }

}  // namespace marvek
