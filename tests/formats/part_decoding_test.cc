// SPDX-License-Identifier: MIT
// The one decoder of a resource part's header and index, over bytes in
// memory: the fields it takes out, what it refuses with the facts every
// program tells, and the marks it leaves for an opener to find entries
// again.
#include "formats/part_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/resource_part.h"

namespace marvek::formats {
namespace {

// Tests the three decoding steps of a resource part on bytes composed in memory. Le32, Le16 and
// Entry lay out little-endian fields, Bytes hands them over as a raw pointer, and each test
// compares the returned refusal, then the facts filled in beside it. Positions in the facts are
// absolute, so the expected ones are worked out from the place given to the decoder plus the bytes
// before the fault.
std::string Le32(std::int32_t value) {
  std::string bytes(4, '\0');
  // The cast to unsigned comes before the shift, so a negative value gives its two's complement
  // bytes: -1 becomes four bytes of 0xFF.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

std::string Le16(std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  // The braces build a string of exactly these two characters, low byte first.
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// An entry is 9 bytes plus its key: position, size, one length byte, then the key without a
// terminator. "A" takes 10 bytes and "BC" 11, which the offsets expected below rest on. The length
// must fit in one byte.
std::string Entry(std::int32_t position, std::int32_t size, const std::string& key) {
  return Le32(position) + Le32(size) + static_cast<char>(key.size()) + key;
}

// The pointer looks into the string's own buffer, so pass a named string that outlives the
// decoding and is not changed meanwhile.
const auto* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(PartDecoding, TheHeaderGivesItsFieldsAndRefusesAnIndexInsideIt) {
  PartPlace place{100, 1000};
  struct Case {
    std::int32_t IndexPosition;
    PartRefusal Expected;
  };
  // The header is 4 + 4 + 4 = 12 bytes, so 12 is the lowest index position accepted and 11 would
  // overlap the header.
  const Case cases[] = {
      {12, PartRefusal::None}, {11, PartRefusal::IndexInsideHeader}, {-1, PartRefusal::IndexInsideHeader}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.IndexPosition);
    std::string header = "FBPR" + Le32(77) + Le32(c.IndexPosition);
    PartHeader fields;
    RefusalFacts facts;
    EXPECT_EQ(DecodePartHeader(Bytes(header), place, fields, facts), c.Expected);
    // The fields are expected to be filled even when the header is refused.
    EXPECT_EQ(fields.PartSize, 77);
    EXPECT_EQ(fields.IndexPosition, c.IndexPosition);
    if (c.Expected != PartRefusal::None) {
      EXPECT_EQ(facts.Reason, c.Expected);
      // The base 100 plus the 8 bytes that stand before the index position field.
      EXPECT_EQ(facts.At, 108);
      EXPECT_EQ(facts.Base, 100);
      EXPECT_EQ(facts.IndexPosition, c.IndexPosition);
    }
  }
}

TEST(PartDecoding, CountsAreTakenAndRefusedWhereTheDataCannotHoldThem) {
  struct Case {
    const char* Name;
    std::int16_t Count;
    std::int16_t Capacity;
    // Where the data ends: 45 just holds the index from 20 with two empty entries, 44 is one byte
    // short.
    std::int64_t DataSize;
    PartRefusal Expected;
  };
  // The index at 20: 6 bytes of counts, 9 bytes an empty entry, the
  // duplicates byte.
  const Case cases[] = {
      {"two entries held", 2, 8, 20 + 6 + 18 + 1, PartRefusal::None},
      {"one byte short of two empty entries", 2, 8, 20 + 6 + 18, PartRefusal::CountsDoNotFit},
      {"count above capacity", 3, 2, 1000, PartRefusal::CountsDoNotFit},
      {"capacity above the limit", 0, kMaxCapacity + 1, 1000, PartRefusal::CountsDoNotFit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string counts = Le16(c.Count) + Le16(c.Capacity) + Le16(5);
    IndexCounts fields;
    RefusalFacts facts;
    EXPECT_EQ(DecodeIndexCounts(Bytes(counts), 20, PartPlace{0, c.DataSize}, fields, facts), c.Expected);
    EXPECT_EQ(fields.Count, c.Count);
    EXPECT_EQ(fields.Capacity, c.Capacity);
    EXPECT_EQ(fields.GrowthStep, 5);
    if (c.Expected != PartRefusal::None) {
      // A refusal of the counts points at the start of the index, whichever count is at fault.
      EXPECT_EQ(facts.At, 20);
      EXPECT_EQ(facts.Count, c.Count);
      EXPECT_EQ(facts.Capacity, c.Capacity);
    }
  }
}

struct EntriesCase {
  const char* Name;
  std::string Bytes;
  std::int16_t Count;
  PartRefusal Expected;
  std::int32_t Entry;  // of the refusal, from 1
  std::int64_t At;     // of the refusal
};

// Records from 12 up to the index at 60; the entries read at 66.
std::vector<EntriesCase> EntriesCases() {
  // The three records touch without gaps: 12 + 10 = 22, 22 + 10 = 32, and 32 + 28 = 60 ends
  // exactly at the index, which is still allowed.
  std::string a = Entry(12, 10, "A");
  std::string b = Entry(22, 10, "B");
  std::string c = Entry(32, 28, "BC");
  // Adding the character '\0' appends one real zero byte, the duplicates byte. A refused entry is
  // located by its start, not by the byte where reading stopped: the third begins at 66 + 10 + 10
  // = 86.
  return {
      {"three in order", a + b + c + '\0', 3, PartRefusal::None, 0, 0},
      {"the duplicates byte missing", a + b + c, 3, PartRefusal::NoDuplicatesByte, 0, 66 + 31},
      {"the last key cut short", a + b + c.substr(0, 10), 3, PartRefusal::EntriesCutShort, 3, 66 + 20},
      {"the last fields cut short", a + b + c.substr(0, 5), 3, PartRefusal::EntriesCutShort, 3, 66 + 20},
      {"a key before the one before it", b + a + '\0', 2, PartRefusal::KeysOutOfOrder, 2, 66 + 10},
      {"a key twice", a + b + Entry(32, 28, "B") + '\0', 3, PartRefusal::KeyRepeated, 3, 66 + 20},
      {"a record reaching into the index", a + Entry(22, 39, "B") + '\0', 2, PartRefusal::EntryOutsideRecords,
       2, 66 + 10},
      {"a record inside the header", Entry(11, 4, "A") + '\0', 1, PartRefusal::EntryOutsideRecords, 1, 66},
      // Order is met before the end of the data.
      {"out of order, then cut short", b + a + c.substr(0, 3), 3, PartRefusal::KeysOutOfOrder, 2, 66 + 10},
  };
}

TEST(PartDecoding, EntriesAreCheckedInOnePassAndRefusedWithTheirFacts) {
  for (const EntriesCase& c : EntriesCases()) {
    SCOPED_TRACE(c.Name);
    IndexEntriesIn in;
    in.Bytes = Bytes(c.Bytes);
    in.Length = c.Bytes.size();
    // The entries follow the 6 bytes of counts, 60 + 6.
    in.From = 66;
    in.IndexPosition = 60;
    in.Count = c.Count;
    IndexEntriesOut out;
    RefusalFacts facts;
    // An unexpected result ends the whole test here, since the facts compared below would mean
    // nothing.
    ASSERT_EQ(DecodeIndexEntries(in, PartPlace{0, 1000}, out, facts), c.Expected);
    if (c.Expected == PartRefusal::None) {
      // The bytes used include the duplicates byte: 10 + 10 + 11 + 1 = 32 for the three entries.
      EXPECT_EQ(out.Used, c.Bytes.size());
      continue;
    }
    EXPECT_EQ(facts.Reason, c.Expected);
    EXPECT_EQ(facts.At, c.At);
    EXPECT_EQ(facts.Entry, c.Entry);
  }
}

TEST(PartDecoding, TheFactsOfAnEntryNameItsKeyAndWhereItPoints) {
  // The keys are in order, so only the second record's end, 22 + 39 = 61, one past the index at
  // 60, can cause the refusal.
  std::string bytes = Entry(12, 10, "A") + Entry(22, 39, "Bq") + '\0';
  IndexEntriesIn in;
  in.Bytes = Bytes(bytes);
  in.Length = bytes.size();
  in.From = 66;
  in.IndexPosition = 60;
  in.Count = 2;
  IndexEntriesOut out;
  RefusalFacts facts;
  ASSERT_EQ(DecodeIndexEntries(in, PartPlace{0, 1000}, out, facts), PartRefusal::EntryOutsideRecords);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(facts.Key), facts.KeyLength), "Bq");
  EXPECT_EQ(facts.EntryPosition, 22);
  EXPECT_EQ(facts.EntrySize, 39);
  EXPECT_EQ(facts.IndexPosition, 60);
}

// Keys of growing length, so that no two entries are the same size and a
// mark one entry off shows.
TEST(PartDecoding, MarksNoteEveryStrideThEntryAndTheDuplicatesByteIsKept) {
  std::string bytes;
  // Expected marks, counted from the first entry byte: 0, 10, 21, 33 and so on, as entry i takes
  // 10 + i bytes.
  std::vector<std::uint32_t> offsets;
  for (int i = 0; i < 11; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    // The keys "a", "bb", "ccc" ascend as the order check demands. All entries share the record
    // from 12 to 16, which ends right at the index.
    bytes += Entry(12, 4, std::string(static_cast<std::size_t>(i + 1), static_cast<char>('a' + i)));
  }
  bytes += '\x01';
  for (std::size_t stride : {1u, 3u, 16u}) {
    SCOPED_TRACE(stride);
    // One slot more than there are entries, prefilled so that a slot written by mistake shows.
    std::vector<std::uint32_t> marks(12, 0xFFFFFFFF);
    IndexEntriesIn in;
    in.Bytes = Bytes(bytes);
    in.Length = bytes.size();
    in.IndexPosition = 16;
    in.Count = 11;
    in.Marks = marks.data();
    in.Stride = stride;
    IndexEntriesOut out;
    RefusalFacts facts;
    ASSERT_EQ(DecodeIndexEntries(in, PartPlace{0, 1000}, out, facts), PartRefusal::None);
    EXPECT_EQ(out.AllowDuplicates, 1);
    // Rounded up: stride 3 marks entries 0, 3, 6 and 9, so (11 + 2) / 3 = 4; stride 16 marks just
    // the first.
    std::size_t marked = (11 + stride - 1) / stride;
    for (std::size_t m = 0; m < marks.size(); ++m) {
      EXPECT_EQ(marks[m], m < marked ? offsets[m * stride] : 0xFFFFFFFF) << m;
    }
  }
}

}  // namespace
}  // namespace marvek::formats
