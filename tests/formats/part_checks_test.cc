// SPDX-License-Identifier: MIT
// The checks every opener runs on a resource part's header and index, over
// values as an opener hands them over: the index position, the counts
// against the bytes to the end, and each entry (its order and where it
// points), every bound at exactly the bound and one past it.
#include "formats/part_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/resource_part.h"

namespace marvek::formats {
namespace {

const char* FaultName(PartFault fault) {
  switch (fault) {
    case PartFault::None:
      return "None";
    case PartFault::IndexInsideHeader:
      return "IndexInsideHeader";
    case PartFault::CountsDoNotFit:
      return "CountsDoNotFit";
    case PartFault::CountsPassTheEnd:
      return "CountsPassTheEnd";
    case PartFault::KeysOutOfOrder:
      return "KeysOutOfOrder";
    case PartFault::KeyRepeated:
      return "KeyRepeated";
    case PartFault::EntryOutsideRecords:
      return "EntryOutsideRecords";
  }
  return "?";
}

TEST(PartChecks, TheIndexLiesBehindTheHeaderAndWithin32BitPositions) {
  struct Case {
    std::int64_t Base;
    std::int32_t IndexPosition;
    PartFault Expected;
  };
  const Case cases[] = {
      {0, 12, PartFault::None},
      {0, 11, PartFault::IndexInsideHeader},
      {0, 0, PartFault::IndexInsideHeader},
      {0, -1, PartFault::IndexInsideHeader},
      {0, INT32_MIN, PartFault::IndexInsideHeader},
      {0, INT32_MAX, PartFault::None},
      // The 2 GiB bound: the index's first byte at exactly the last 32-bit
      // position, and one past it.
      {INT32_MAX - 12, 12, PartFault::None},
      {INT32_MAX - 11, 12, PartFault::IndexInsideHeader},
      {1000, INT32_MAX - 1000, PartFault::None},
      {1000, INT32_MAX - 999, PartFault::IndexInsideHeader},
      {0x7FFF0000, 0xFFFF, PartFault::None},
      {0x7FFF0000, 0x10000, PartFault::IndexInsideHeader},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FaultName(CheckIndexPosition(c.Base, c.IndexPosition)), FaultName(c.Expected))
        << "base " << c.Base << ", index at " << c.IndexPosition;
  }
}

TEST(PartChecks, CountsFitTheirBoundsAndTheBytesToTheEnd) {
  struct Case {
    std::int16_t Count;
    std::int16_t Capacity;
    std::int64_t Available;
    PartFault Expected;
  };
  // The least index of n entries: the counts, n empty keys of 9 bytes each
  // and the duplicates byte.
  auto least = [](std::int64_t n) { return 6 + 9 * n + 1; };
  const Case cases[] = {
      {0, 0, least(0), PartFault::None},
      {0, 0, least(0) - 1, PartFault::CountsPassTheEnd},
      {0, 0, 0, PartFault::CountsPassTheEnd},
      {1, 1, least(1), PartFault::None},
      {1, 1, least(1) - 1, PartFault::CountsPassTheEnd},
      {3, 8, least(3), PartFault::None},
      {3, 8, least(3) - 1, PartFault::CountsPassTheEnd},
      // The capacity's bound: 16380 entries, and one more.
      {16380, 16380, least(16380), PartFault::None},
      {16380, 16380, least(16380) - 1, PartFault::CountsPassTheEnd},
      {0, 16380, least(0), PartFault::None},
      {0, 16381, least(0), PartFault::CountsDoNotFit},
      {16381, 16381, least(16381), PartFault::CountsDoNotFit},
      {INT16_MAX, INT16_MAX, least(INT16_MAX), PartFault::CountsDoNotFit},
      // Count against capacity.
      {5, 5, least(5), PartFault::None},
      {6, 5, least(6), PartFault::CountsDoNotFit},
      {-1, 5, least(0), PartFault::CountsDoNotFit},
      {0, -1, least(0), PartFault::CountsDoNotFit},
      {INT16_MIN, 0, least(0), PartFault::CountsDoNotFit},
      // Counts that do not fit are told first, whatever the bytes.
      {6, 5, 0, PartFault::CountsDoNotFit},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FaultName(CheckIndexCounts(c.Count, c.Capacity, c.Available)), FaultName(c.Expected))
        << "count " << c.Count << ", capacity " << c.Capacity << ", " << c.Available << " bytes";
  }
}

TEST(PartChecks, TheLongestIndexOfCountEntriesHoldsKeysOf255Bytes) {
  EXPECT_EQ(IndexMostBytes(0), 7);
  EXPECT_EQ(IndexMostBytes(1), 7 + 264);
  EXPECT_EQ(IndexMostBytes(16380), 7 + 16380LL * 264);
}

std::vector<std::uint8_t> Key(const std::string& text) { return {text.begin(), text.end()}; }

// Where an entry may point: its record behind the header, wholly before the
// index and inside the file, at least a TypeId long.
TEST(PartChecks, AnEntryPointsAmongTheRecordsUpToEachBoundExactly) {
  struct Case {
    const char* Name;
    std::int64_t Base;
    std::int32_t Position;
    std::int32_t Size;
    std::int32_t IndexPosition;
    std::int64_t FileSize;
    PartFault Expected;
  };
  const Case cases[] = {
      {"first record", 0, 12, 2, 100, 200, PartFault::None},
      {"inside the header by one", 0, 11, 2, 100, 200, PartFault::EntryOutsideRecords},
      {"at the start", 0, 0, 2, 100, 200, PartFault::EntryOutsideRecords},
      {"negative", 0, -4, 20, 100, 200, PartFault::EntryOutsideRecords},
      {"a TypeId long", 0, 50, 2, 100, 200, PartFault::None},
      {"one byte", 0, 50, 1, 100, 200, PartFault::EntryOutsideRecords},
      {"no byte", 0, 50, 0, 100, 200, PartFault::EntryOutsideRecords},
      {"negative size", 0, 50, -1, 100, 200, PartFault::EntryOutsideRecords},
      {"ending at the index", 0, 90, 10, 100, 200, PartFault::None},
      {"ending one into the index", 0, 90, 11, 100, 200, PartFault::EntryOutsideRecords},
      {"in the index", 0, 100, 2, 100, 200, PartFault::EntryOutsideRecords},
      {"size that wraps", 0, 90, INT32_MAX, 100, 200, PartFault::EntryOutsideRecords},
      // Behind other data: positions count from the part's base.
      {"behind an image, ending at the index", 5000, 90, 10, 100, 5200, PartFault::None},
      {"behind an image, ending one into it", 5000, 90, 11, 100, 5200, PartFault::EntryOutsideRecords},
      // The index at the end of a file cut inside the records: the record
      // ends exactly at the end of the file, or one byte past it.
      {"ending at the end of the file", 0, 90, 10, 100, 100, PartFault::None},
      {"ending one past the end of the file", 0, 90, 10, 100, 99, PartFault::EntryOutsideRecords},
      {"behind an image, ending one past the file", 5000, 90, 10, 100, 5099, PartFault::EntryOutsideRecords},
  };
  const std::vector<std::uint8_t> key = Key("K");
  for (const Case& c : cases) {
    EntryChecks checks(c.Base, c.IndexPosition, c.FileSize);
    EXPECT_STREQ(FaultName(checks.Next(c.Position, c.Size, key.data(), key.size())), FaultName(c.Expected))
        << c.Name;
  }
}

// Keys strictly ascending in unsigned byte order, the shorter first where
// one begins the other; the first key is checked only for where it points.
TEST(PartChecks, KeysFollowEachOtherInStrictOrder) {
  struct Case {
    const char* Name;
    std::vector<std::string> Keys;
    std::size_t FaultAt;  // the entry found wrong; Keys.size(): none
    PartFault Expected;
  };
  const std::string k255(255, 'k');
  const Case cases[] = {
      {"ascending", {"", "A", "AB", "B", "a"}, 5, PartFault::None},
      {"one key", {"Z"}, 1, PartFault::None},
      {"the empty key twice", {"", ""}, 1, PartFault::KeyRepeated},
      {"a key twice", {"A", "B", "B"}, 2, PartFault::KeyRepeated},
      {"a longer key first", {"AB", "A"}, 1, PartFault::KeysOutOfOrder},
      {"descending", {"B", "A"}, 1, PartFault::KeysOutOfOrder},
      {"bytes are unsigned", {"\x7F", "\x80", "\xFF"}, 3, PartFault::None},
      {"a high byte before a low one", {"\x80", "\x7F"}, 1, PartFault::KeysOutOfOrder},
      {"the longest key and one before it", {k255.substr(0, 254), k255}, 2, PartFault::None},
      {"the longest key twice", {k255, k255}, 1, PartFault::KeyRepeated},
      // Keys compared eight bytes a step, the last step overlapping: a
      // difference at every place of 8, 9, 15, 16 and 17 bytes.
      {"8 bytes, differing last", {"abcdefgh", "abcdefgi"}, 2, PartFault::None},
      {"8 bytes, out of order at the last", {"abcdefgi", "abcdefgh"}, 1, PartFault::KeysOutOfOrder},
      {"9 bytes, differing last", {"abcdefghi", "abcdefghj"}, 2, PartFault::None},
      {"9 bytes, out of order at the last", {"abcdefghj", "abcdefghi"}, 1, PartFault::KeysOutOfOrder},
      {"9 bytes, out of order at the first", {"bbcdefghi", "abcdefghi"}, 1, PartFault::KeysOutOfOrder},
      {"15 bytes, the same", {"abcdefghijklmno", "abcdefghijklmno"}, 1, PartFault::KeyRepeated},
      {"16 bytes, out of order at the 9th",
       {"abcdefghjjklmnop", "abcdefghijklmnop"},
       1,
       PartFault::KeysOutOfOrder},
      {"17 bytes, out of order at the last",
       {"abcdefghijklmnopr", "abcdefghijklmnopq"},
       1,
       PartFault::KeysOutOfOrder},
      {"17 bytes against 16", {"abcdefghijklmnopq", "abcdefghijklmnop"}, 1, PartFault::KeysOutOfOrder},
      {"16 bytes against 17", {"abcdefghijklmnop", "abcdefghijklmnopq"}, 2, PartFault::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EntryChecks checks(0, 1000, 2000);
    std::vector<std::vector<std::uint8_t>> keys;
    for (const std::string& text : c.Keys) keys.push_back(Key(text));
    std::size_t at = 0;
    PartFault fault = PartFault::None;
    for (; at < keys.size(); ++at) {
      fault = checks.Next(12, 2, keys[at].data(), keys[at].size());
      if (fault != PartFault::None) break;
    }
    EXPECT_EQ(at, c.FaultAt);
    EXPECT_STREQ(FaultName(fault), FaultName(c.Expected));
  }
}

// CompareKeys is what a lookup halves by: it must agree with a plain
// byte-wise comparison for every pair of keys of up to 20 bytes that differ
// at one place or in length.
TEST(PartChecks, KeyOrderAgreesWithByteOrderAtEveryPlaceAndLength) {
  auto plain = [](const std::string& a, const std::string& b) {
    int order = std::string(a).compare(b);
    // std::string compares char as unsigned through char_traits.
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  };
  for (std::size_t length = 0; length <= 20; ++length) {
    std::string base(length, 'm');
    for (std::size_t at = 0; at < length; ++at) {
      for (char value : {'\0', 'l', 'n', '\xFF'}) {
        std::string other = base;
        other[at] = value;
        for (const auto& [a, b] : {std::pair{base, other}, std::pair{other, base}}) {
          int order = CompareKeys(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(),
                                  reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
          EXPECT_EQ(order, plain(a, b)) << "length " << length << ", at " << at;
        }
      }
    }
    std::string longer = base + 'a';
    EXPECT_EQ(CompareKeys(reinterpret_cast<const std::uint8_t*>(base.data()), base.size(),
                          reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size()),
              -1);
    EXPECT_EQ(CompareKeys(reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size(),
                          reinterpret_cast<const std::uint8_t*>(base.data()), base.size()),
              1);
  }
}

}  // namespace
}  // namespace marvek::formats
