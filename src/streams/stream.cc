// SPDX-License-Identifier: MIT
#include "streams/stream.h"

#include <cstring>

#include "base/heap.h"
#include "formats/coding.h"

namespace marvek {

// Builds large transfers and string records on the concrete stream's virtual Read and Write, which
// report failures through ReportError. Nothing here sets Status back to Ok. After an error reads
// therefore yield zeros, and the string readers see length 0 and return null.
StreamErrorHookProc StreamErrorHook = nullptr;

void Stream::ReportError(std::int16_t code, std::int16_t detail) {
  Status = code;
  ErrorDetail = detail;
  // Called last, so the hook sees the new code and detail.
  if (StreamErrorHook != nullptr) StreamErrorHook(*this);
}

void Stream::ReadBytes(void* buffer, std::size_t count) {
  auto* to = static_cast<std::uint8_t*>(buffer);
  for (std::size_t done = 0; done < count;) {
    // A count of 70000 goes as pieces of 65535 and 4465.
    std::size_t n = count - done < UINT16_MAX ? count - done : UINT16_MAX;
    Read(to + done, static_cast<std::uint16_t>(n));
    done += n;
  }
  // Pieces read before the failure hold real data, so the whole buffer is wiped.
  if (Status != Ok) std::memset(buffer, 0, count);
}

void Stream::WriteBytes(const void* buffer, std::size_t count) {
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  for (std::size_t done = 0; done < count && Status == Ok;) {
    std::size_t n = count - done < UINT16_MAX ? count - done : UINT16_MAX;
    Write(from + done, static_cast<std::uint16_t>(n));
    done += n;
  }
}

std::uint8_t* Stream::ReadCountedString() {
  std::uint8_t length = 0;
  Read(&length, 1);
  if (length == 0) return nullptr;
  auto* block = static_cast<std::uint8_t*>(Allocate(length + 1u));
  // Set before the body is read, so a cut-off string keeps its stated length.
  block[0] = length;
  Read(block + 1, length);
  return block;
}

void Stream::WriteCountedString(const std::uint8_t* s) {
  if (s != nullptr) {
    Write(s, static_cast<std::uint16_t>(s[0] + 1u));
  } else {
    const std::uint8_t zero = 0;
    Write(&zero, 1);
  }
}

char* Stream::ReadZString() {
  std::uint8_t field[2];
  Read(field, 2);
  std::uint16_t length = GetUint16(field);
  if (length == 0) return nullptr;
  // The sum is wider than 16 bits: length 65535 asks for 65536 bytes, not 0.
  auto* block = static_cast<char*>(Allocate(length + 1u));
  Read(block, length);
  block[length] = '\0';
  return block;
}

void Stream::WriteZString(const char* s) {
  std::size_t length = s != nullptr ? std::strlen(s) : 0;
  if (length > 0xFFFF) length = 0xFFFF;  // the 16-bit field cannot say more
  std::uint8_t field[2];
  PutUint16(field, static_cast<std::uint16_t>(length));
  Write(field, 2);
  if (s != nullptr && length != 0) Write(s, static_cast<std::uint16_t>(length));
}

}  // namespace marvek
