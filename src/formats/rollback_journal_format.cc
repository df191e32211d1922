// SPDX-License-Identifier: MIT
#include "formats/rollback_journal_format.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "formats/coding.h"

namespace marvek::formats {
namespace {

// Journal and file contents are read through stack buffers of this size, so a long region costs
// more reads and not more memory.
constexpr std::size_t kPieceBytes = 4096;

// The reflected CRC-32 of zlib and PNG (polynomial 0xEDB88320), by slicing:
// table k gives the checksum of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

// The checksum's state moved over count bytes eight at a time: the first
// four folded into the running value, each byte looked up in the table of
// its distance from the end of the step.
std::uint32_t SlicedCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  const auto& table = kCrcTables;
  for (; count >= 8; count -= 8, bytes += 8) {
    std::uint32_t low = crc ^ GetUint32(bytes);
    std::uint32_t high = GetUint32(bytes + 4);
    crc = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^
          table[4][low >> 24] ^ table[3][high & 0xFF] ^ table[2][(high >> 8) & 0xFF] ^
          table[1][(high >> 16) & 0xFF] ^ table[0][high >> 24];
  }
  for (; count > 0; --count, ++bytes) crc = table[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// A journal holds the old and the new bytes of a store, some 550 KB for an
// index of 16,000 entries, and its checksum was the largest part of such a
// store's time. Where the processor multiplies without carries, sixteen
// bytes a step are folded into a 128-bit value that leaves the same
// remainder, whose bytes the table then finishes.
//
// x^k mod P (P = 0x104C11DB7, bit i the coefficient of x^i), bit-reversed in
// 64 bits as the reflected bytes hold it. A product of two reversed 64-bit
// values comes out one place short of a reversed 128-bit one, so folding a
// half by x^(k+1) takes x^k.
constexpr std::uint64_t FoldFactor(int k) {
  std::uint64_t remainder = 1;
  for (int i = 0; i < k; ++i) {
    remainder <<= 1;
    if ((remainder >> 32) != 0) remainder ^= 0x104C11DB7ULL;
  }
  std::uint64_t reversed = 0;
  for (int i = 0; i < 64; ++i)
    if (((remainder >> i) & 1) != 0) reversed |= 1ULL << (63 - i);
  return reversed;
}

// At least 16 bytes. The first eight bytes of a step are its higher half,
// 192 bits ahead of the end of the next step; the second eight 128.
__attribute__((target("pclmul,sse2"))) std::uint32_t FoldedCrc(std::uint32_t crc, const std::uint8_t* bytes,
                                                               std::size_t count) {
  const __m128i factors =
      _mm_set_epi64x(static_cast<long long>(FoldFactor(127)), static_cast<long long>(FoldFactor(191)));
  __m128i folded = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                 _mm_cvtsi32_si128(static_cast<int>(crc)));
  for (bytes += 16, count -= 16; count >= 16; count -= 16, bytes += 16) {
    __m128i higher = _mm_clmulepi64_si128(folded, factors, 0x00);
    __m128i lower = _mm_clmulepi64_si128(folded, factors, 0x11);
    folded =
        _mm_xor_si128(_mm_xor_si128(higher, lower), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
  }
  std::uint8_t remainder[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), folded);
  return SlicedCrc(SlicedCrc(0, remainder, sizeof remainder), bytes, count);
}

// A look at what the processor said when the program started.
bool CanFold() { return __builtin_cpu_supports("pclmul") != 0; }
#endif

// left must not be negative, since it would turn into a huge size_t. The loops here call it only
// while bytes are left.
std::size_t PieceOf(std::int64_t left) {
  return left < static_cast<std::int64_t>(kPieceBytes) ? static_cast<std::size_t>(left) : kPieceBytes;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
#if defined(__x86_64__)
  // Below a few steps the table is as quick.
  if (count >= 64 && CanFold()) return ~FoldedCrc(~crc, bytes, count);
#endif
  return ~SlicedCrc(~crc, bytes, count);
}

namespace {

// FNV-1a: a short, stable name for a name too long to lengthen.
void HashedName(const char* prefix, const char* name, char (&out)[kJournalNameBytes]) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char* at = name; *at != '\0'; ++at)
    hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211ull;
  // Padding to 16 digits gives every hashed name the same length, 22 characters with a prefix such
  // as ".mvkj-", however long the name was.
  std::snprintf(out, sizeof out, "%s%016llx", prefix, static_cast<unsigned long long>(hash));
}

// suffixBytes counts the NUL that ends the suffix, so the length test leaves room for it and the
// second copy also ends the new name. A name that does not fit is replaced by its hash, not cut,
// because two long names with the same beginning would otherwise become one.
void Lengthened(const char* name, const char* suffix, std::size_t suffixBytes, const char* hashPrefix,
                char (&out)[kJournalNameBytes]) {
  std::size_t length = std::strlen(name);
  if (length + suffixBytes > sizeof out) {
    HashedName(hashPrefix, name, out);
    return;
  }
  std::memcpy(out, name, length);
  std::memcpy(out + length, suffix, suffixBytes);
}

}  // namespace

void JournalName(const char* fileName, char (&out)[kJournalNameBytes]) {
  Lengthened(fileName, kJournalSuffix, sizeof kJournalSuffix, ".mvkj-", out);
}

// The hash prefix differs from the one in JournalName, so a hashed name still shows which of the
// two kinds it is.
void OrphanedJournalName(const char* journalName, char (&out)[kJournalNameBytes]) {
  Lengthened(journalName, kOrphanedJournalSuffix, sizeof kOrphanedJournalSuffix, ".mvko-", out);
}

// Checks the regions against both sizes and works out where their bytes stand in the journal:
// after each region's head come its OldLength old bytes, then its Length new ones. Regions must be
// in ascending order and must not overlap. On false, journalSize is untouched, but earlier regions
// may already have their OldAt and NewAt.
bool PlaceJournalRegions(JournalLayout& layout, std::int64_t& journalSize) {
  if (layout.OldSize < 0 || layout.NewSize < layout.OldSize || layout.RegionCount < 1 ||
      layout.RegionCount > kMostJournalRegions) {
    return false;
  }
  std::int64_t at = static_cast<std::int64_t>(kJournalHeadBytes);
  std::int64_t end = 0;       // of the region before
  std::int64_t covered = -1;  // how far past the old size the regions reach
  constexpr std::int64_t kMost = INT64_MAX / 4;
  for (int i = 0; i < layout.RegionCount; ++i) {
    JournalRegion& region = layout.Regions[i];
    // The bounds are written as subtractions because Offset + Length could overflow on a wild
    // Offset. The last test also refuses a region that begins behind the old size, even with
    // OldLength 0, as OldSize - Offset is then negative.
    if (region.Offset < end || region.Length < 0 || region.OldLength < 0 ||
        region.OldLength > region.Length || region.Length > kMost ||
        region.Offset > layout.NewSize - region.Length || region.OldLength > layout.OldSize - region.Offset) {
      return false;
    }
    // Past the old size a region runs on to its end: its old bytes stop
    // exactly there.
    if (region.OldLength < region.Length && region.Offset + region.OldLength != layout.OldSize) return false;
    std::int64_t regionEnd = region.Offset + region.Length;
    // One region has to carry the whole growth, since none may begin behind the old size. From 100
    // to 160 bytes, a region at 90 with OldLength 10 and Length 70 does so; with Length 30 it
    // would stop at 120 and fail the test after the loop.
    if (regionEnd > layout.OldSize) {
      std::int64_t start = region.Offset > layout.OldSize ? region.Offset : layout.OldSize;
      if (start != (covered < 0 ? layout.OldSize : covered)) return false;
      covered = regionEnd;
    }
    at += static_cast<std::int64_t>(kJournalRegionHeadBytes);
    region.OldAt = at;
    at += region.OldLength;
    region.NewAt = at;
    at += region.Length;
    // Tested in every round: at was at most a quarter of the 64-bit range before, and one region
    // adds at most two quarters and its head, so the sum cannot overflow before it is looked at.
    if (at > kMost) return false;
    end = regionEnd;
  }
  // Every byte from the old size to the new one is the store's.
  if (layout.NewSize != layout.OldSize && covered != layout.NewSize) return false;
  journalSize = at + static_cast<std::int64_t>(kJournalChecksumBytes);
  return true;
}

namespace {

// Reads the head a step at a time, each only when the one before holds:
// the kind, the version, the rest. A file that does not begin as a journal
// begins is somebody else's; one that stops inside the signature is a
// journal cut short. Sound when the whole head is read.
JournalState ReadJournalHead(const ByteReader& journal, std::uint8_t (&head)[kJournalHeadBytes]) {
  std::size_t known = journal.Size < static_cast<std::int64_t>(kJournalKindBytes)
                          ? static_cast<std::size_t>(journal.Size < 0 ? 0 : journal.Size)
                          : kJournalKindBytes;
  if (!journal.At(0, head, known)) return JournalState::ReadFailed;
  if (std::memcmp(head, kJournalSignature, known) != 0) return JournalState::Foreign;
  if (journal.Size < static_cast<std::int64_t>(kJournalSignatureBytes)) return JournalState::CutShort;
  if (!journal.At(static_cast<std::int64_t>(known), head + known, kJournalSignatureBytes - known))
    return JournalState::ReadFailed;
  if (head[kJournalKindBytes] != kJournalSignature[kJournalKindBytes]) return JournalState::OtherVersion;
  if (journal.Size < static_cast<std::int64_t>(kJournalHeadBytes)) return JournalState::CutShort;
  if (!journal.At(kJournalSignatureBytes, head + kJournalSignatureBytes,
                  kJournalHeadBytes - kJournalSignatureBytes)) {
    return JournalState::ReadFailed;
  }
  return JournalState::Sound;
}

// The sizes and region count of the head, into layout; false when they
// cannot be (the count then left unset).
bool TakeHeadFields(const std::uint8_t* head, JournalLayout& layout) {
  layout.OldSize = GetInt64(head + kJournalOldSizeOffset);
  layout.NewSize = GetInt64(head + kJournalNewSizeOffset);
  std::uint32_t count = GetUint32(head + kJournalRegionCountOffset);
  constexpr std::int64_t kMostSize = INT64_MAX / 4;
  if (count < 1 || count > kMostJournalRegions || layout.OldSize < 0 || layout.OldSize > kMostSize ||
      layout.NewSize < layout.OldSize || layout.NewSize > kMostSize) {
    return false;
  }
  layout.RegionCount = static_cast<int>(count);
  return true;
}

// Reads region i's head at at into the layout, and its old and new bytes,
// all of it into crc; at moves past them. Sound when all is read.
JournalState ReadRegion(const ByteReader& journal, JournalLayout& layout, int i, std::int64_t& at,
                        std::uint32_t& crc) {
  std::uint8_t field[kJournalRegionHeadBytes];
  if (journal.Size - at < static_cast<std::int64_t>(sizeof field)) return JournalState::CutShort;
  if (!journal.At(at, field, sizeof field)) return JournalState::ReadFailed;
  crc = Crc32(crc, field, sizeof field);
  JournalRegion& region = layout.Regions[i];
  region.Offset = GetInt64(field + kRegionOffsetOffset);
  region.Length = GetInt64(field + kRegionLengthOffset);
  region.OldLength = GetInt64(field + kRegionOldLengthOffset);
  // Whole-layout checks come once every region is known; these keep the
  // sums below in range.
  if (region.Offset < 0 || region.Length < 0 || region.OldLength < 0 || region.Length > layout.NewSize ||
      region.OldLength > layout.OldSize) {
    return JournalState::Inconsistent;
  }
  at += static_cast<std::int64_t>(sizeof field);
  std::int64_t bytes = region.OldLength + region.Length;
  if (bytes > journal.Size - at) return JournalState::CutShort;
  std::uint8_t piece[kPieceBytes];
  for (std::int64_t left = bytes; left > 0;) {
    std::size_t n = PieceOf(left);
    if (!journal.At(at + (bytes - left), piece, n)) return JournalState::ReadFailed;
    crc = Crc32(crc, piece, n);
    left -= static_cast<std::int64_t>(n);
  }
  at += bytes;
  return JournalState::Sound;
}

// The regions laid out, the journal's size, and the checksum stored at at
// against crc.
JournalState CheckJournalEnd(const ByteReader& journal, JournalLayout& layout, std::int64_t at,
                             std::uint32_t crc) {
  std::int64_t size = 0;
  if (!PlaceJournalRegions(layout, size)) return JournalState::Inconsistent;
  if (journal.Size < size) return JournalState::CutShort;
  if (journal.Size != size) return JournalState::Inconsistent;
  std::uint8_t stored[kJournalChecksumBytes];
  if (!journal.At(at, stored, sizeof stored)) return JournalState::ReadFailed;
  return GetUint32(stored) == crc ? JournalState::Sound : JournalState::BadChecksum;
}

}  // namespace

JournalState ReadJournalLayout(const ByteReader& journal, JournalLayout& layout) {
  layout = JournalLayout{};
  std::uint8_t head[kJournalHeadBytes];
  JournalState state = ReadJournalHead(journal, head);
  if (state != JournalState::Sound) return state;
  if (!TakeHeadFields(head, layout)) return JournalState::Inconsistent;
  std::uint32_t crc = Crc32(0, head, sizeof head);
  std::int64_t at = static_cast<std::int64_t>(kJournalHeadBytes);
  for (int i = 0; i < layout.RegionCount; ++i) {
    state = ReadRegion(journal, layout, i, at, crc);
    if (state != JournalState::Sound) return state;
  }
  return CheckJournalEnd(journal, layout, at, crc);
}

namespace {

// Whether each of n bytes of the file (is) is one the journal allows: in
// the first oldBytes the old one (was) or the new one (will), old cleared
// at the first that is not the old; past the old size the new one or zero,
// a hole a power loss left.
bool PieceMatches(const std::uint8_t* is, const std::uint8_t* was, const std::uint8_t* will,
                  std::size_t oldBytes, std::size_t n, bool& old) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i < oldBytes) {
      if (is[i] == was[i]) continue;
      old = false;
      if (is[i] != will[i]) return false;
    } else if (is[i] != will[i] && is[i] != 0) {
      return false;
    }
  }
  return true;
}

// The region's bytes that the file holds, a piece at a time, against the
// journal's; OtherBytes or ReadFailed at the first piece that is not, else
// as old says.
JournalMatch MatchRegion(const JournalRegion& region, const ByteReader& journal, const ByteReader& file,
                         bool& old) {
  std::uint8_t was[kPieceBytes];
  std::uint8_t will[kPieceBytes];
  std::uint8_t is[kPieceBytes];
  std::int64_t present = file.Size - region.Offset;
  if (present > region.Length) present = region.Length;
  for (std::int64_t done = 0; done < present;) {
    std::size_t n = PieceOf(present - done);
    if (!journal.At(region.NewAt + done, will, n) || !file.At(region.Offset + done, is, n))
      return JournalMatch::ReadFailed;
    std::size_t oldBytes = 0;
    if (done < region.OldLength) {
      std::int64_t left = region.OldLength - done;
      oldBytes = left < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(left) : n;
      if (!journal.At(region.OldAt + done, was, oldBytes)) return JournalMatch::ReadFailed;
    }
    if (!PieceMatches(is, was, will, oldBytes, n, old)) return JournalMatch::OtherBytes;
    done += static_cast<std::int64_t>(n);
  }
  return old ? JournalMatch::OldState : JournalMatch::Partial;
}

}  // namespace

JournalMatch MatchJournaledFile(const JournalLayout& layout, const ByteReader& journal,
                                const ByteReader& file) {
  if (file.Size < layout.OldSize || file.Size > layout.NewSize) return JournalMatch::OtherBytes;
  bool old = file.Size == layout.OldSize;
  for (int r = 0; r < layout.RegionCount; ++r) {
    JournalMatch match = MatchRegion(layout.Regions[r], journal, file, old);
    if (match == JournalMatch::OtherBytes || match == JournalMatch::ReadFailed) return match;
  }
  return old ? JournalMatch::OldState : JournalMatch::Partial;
}

// Gives the bytes as they were before the store without changing the file: it reads what is there
// now, then lays the journal's old bytes over it. The order matters, as the file's bytes would
// otherwise cover the old ones. When it returns false, the buffer may already be partly filled.
bool ReadRolledBack(const JournalLayout& layout, const ByteReader& journal, const ByteReader& file,
                    std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  // Only the old size can be read. An offset equal to it passes with count 0, and one beyond it
  // fails even then.
  if (offset < 0 || static_cast<std::int64_t>(count) > layout.OldSize - offset) return false;
  if (count > 0 && !file.At(offset, bytes, count)) return false;
  std::int64_t end = offset + static_cast<std::int64_t>(count);
  for (int r = 0; r < layout.RegionCount; ++r) {
    const JournalRegion& region = layout.Regions[r];
    std::int64_t from = region.Offset > offset ? region.Offset : offset;
    // The overlap is cut to OldLength, since a region has no old bytes after that. Reading 10
    // bytes at 85 over a region at 90 with OldLength 10 gives 90 to 95, so 5 bytes go to bytes +
    // 5.
    std::int64_t to = region.Offset + region.OldLength < end ? region.Offset + region.OldLength : end;
    if (from < to && !journal.At(region.OldAt + (from - region.Offset), bytes + (from - offset),
                                 static_cast<std::size_t>(to - from))) {
      return false;
    }
  }
  return true;
}

// The first test that fails names the answer. A second link means that the same file can be
// reached under another name.
JournalTrust JudgeJournal(bool regular, std::uint64_t links, std::uint32_t owner, std::uint32_t mode,
                          std::uint32_t runner, std::uint32_t fileOwner) {
  if (!regular) return JournalTrust::NotRegular;
  if (links != 1) return JournalTrust::MoreLinks;
  if (owner != runner && owner != fileOwner) return JournalTrust::OtherOwner;
  // 022 is octal, the write bits of group and others: 0644 passes, while 0664 leaves 020 and does
  // not.
  if ((mode & 022) != 0) return JournalTrust::OthersMayWrite;
  return JournalTrust::Trusted;
}

}  // namespace marvek::formats
