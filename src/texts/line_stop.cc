// SPDX-License-Identifier: MIT
#include "texts/line_stop.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marvek {
namespace {

#if defined(__SSE2__)
// Finds the index of the first byte that stops a line, or size when there is none; one search
// stops at carriage return and end of text, the other at line feed as well. With SSE2, sixteen
// bytes are tested per step and shorter input goes byte by byte; otherwise memchr narrows the
// range.
constexpr std::size_t kStep = 16;

std::size_t FindBytewise(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == kCarriageReturn || bytes[i] == kEndOfText) return i;
  }
  return size;
}

std::size_t FindAnyBytewise(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == kCarriageReturn || bytes[i] == kLineFeed || bytes[i] == kEndOfText) return i;
  }
  return size;
}

// A bit for each of the sixteen bytes at `at` that is CR or Ctrl-Z.
unsigned StopsIn16(const std::uint8_t* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kCarriageReturn))),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kEndOfText))));
  // Bit 0 stands for the byte at the lowest address, so counting trailing zeros gives the earliest
  // stop.
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}

unsigned AnyStopsIn16(const std::uint8_t* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kCarriageReturn))),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kEndOfText))));
  stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kLineFeed))));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

}  // namespace

std::size_t FindLineStop(const std::uint8_t* bytes, std::size_t size) {
#if defined(__SSE2__)
  // Below sixteen bytes, size - kStep would wrap and the load would reach outside the input.
  if (size < kStep) return FindBytewise(bytes, size);
  std::size_t at = 0;
  for (; at + kStep <= size; at += kStep) {
    if (unsigned stops = StopsIn16(bytes + at)) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at == size) return size;
  // The last sixteen bytes once more, so the rest is read in one step too.
  std::size_t last = size - kStep;
  // With size 20 the loop covers bytes 0 to 15 and this load 4 to 19. Bytes 4 to 15 are known to
  // hold no stop, so bit 13 gives 4 + 13 = 17, the first one.
  unsigned stops = StopsIn16(bytes + last);
  return stops != 0 ? last + static_cast<std::size_t>(__builtin_ctz(stops)) : size;
#else
  const void* carriageReturn = std::memchr(bytes, kCarriageReturn, size);
  std::size_t scanned =
      carriageReturn != nullptr
          ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(carriageReturn) - bytes)
          : size;
  // Only the bytes before the carriage return are searched, so a hit here comes earlier.
  const void* endOfText = std::memchr(bytes, kEndOfText, scanned);
  return endOfText != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(endOfText) - bytes)
                              : scanned;
#endif
}

std::size_t FindAnyLineStop(const std::uint8_t* bytes, std::size_t size) {
#if defined(__SSE2__)
  if (size < kStep) return FindAnyBytewise(bytes, size);
  std::size_t at = 0;
  for (; at + kStep <= size; at += kStep) {
    if (unsigned stops = AnyStopsIn16(bytes + at)) return at + static_cast<std::size_t>(__builtin_ctz(stops));
  }
  if (at == size) return size;
  std::size_t last = size - kStep;
  unsigned stops = AnyStopsIn16(bytes + last);
  // __builtin_ctz is undefined for 0, so an empty mask is handled apart.
  return stops != 0 ? last + static_cast<std::size_t>(__builtin_ctz(stops)) : size;
#else
  std::size_t stop = FindLineStop(bytes, size);
  // The search ends at the stop already found: with that at 9 and a line feed at 4, the result is
  // 4.
  const void* lineFeed = std::memchr(bytes, kLineFeed, stop);
  return lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lineFeed) - bytes)
                             : stop;
#endif
}

}  // namespace marvek
