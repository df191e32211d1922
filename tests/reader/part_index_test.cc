// SPDX-License-Identifier: MIT
// ReadPartIndex over parts made byte by byte, read in both ways the library
// reads: in place from a caller's memory, and copied through a reader of
// the caller's own. Each bound of the header and the index at exactly the
// bound and one past it: the end of the data at every field of the index
// (right after the last entry, before its duplicates byte, above all), the
// capacity of 16380 entries, keys of 255 bytes.
#include "reader/part_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/byte_source.h"

namespace marvek::reader {
namespace {

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Entry {
  std::string Key;
  std::int32_t Position = 12;
  std::int32_t Size = 2;
};

// A part at base (behind base bytes of other data): header, records of
// recordBytes, the index of the entries with its duplicates byte, the
// trailer. Each record is a TypeId-long stand-in; entries point as given.
struct ModelPart {
  std::int32_t Base = 0;
  std::int32_t RecordBytes = 40;
  std::vector<Entry> Entries;
  std::int16_t Capacity = -1;                   // -1: the count
  std::int64_t IndexPositionField = INT64_MIN;  // INT64_MIN: behind the records

  std::int32_t IndexPosition() const {
    return IndexPositionField != INT64_MIN ? static_cast<std::int32_t>(IndexPositionField) : 12 + RecordBytes;
  }

  // Where the index's fields end, from the start of the data.
  std::size_t EntriesEnd() const {
    std::size_t at = static_cast<std::size_t>(Base) + 12 + static_cast<std::size_t>(RecordBytes) + 6;
    for (const Entry& entry : Entries) at += 9 + entry.Key.size();
    return at;
  }

  std::string Bytes() const {
    std::string out(static_cast<std::size_t>(Base), 'x');
    std::string index;
    auto count = static_cast<std::uint32_t>(Entries.size());
    Put(index, count, 2);
    Put(index, Capacity >= 0 ? static_cast<std::uint32_t>(Capacity) : count, 2);
    Put(index, 8, 2);
    for (const Entry& entry : Entries) {
      Put(index, static_cast<std::uint32_t>(entry.Position), 4);
      Put(index, static_cast<std::uint32_t>(entry.Size), 4);
      index += static_cast<char>(entry.Key.size());
      index += entry.Key;
    }
    index += '\0';
    std::int32_t partSize = 12 + RecordBytes + static_cast<std::int32_t>(index.size());
    out += "FBPR";
    Put(out, static_cast<std::uint32_t>(partSize), 4);
    Put(out, static_cast<std::uint32_t>(IndexPosition()), 4);
    out += std::string(static_cast<std::size_t>(RecordBytes), 'r');
    out += index;
    out += "FBBL";
    Put(out, static_cast<std::uint32_t>(partSize + 8), 4);
    return out;
  }
};

ModelPart ThreeItems() {
  ModelPart part;
  part.Entries = {{"Alpha", 12, 10}, {"Beta", 22, 10}, {"Gamma", 32, 20}};
  return part;
}

enum class Form { InPlace, ThroughAReader };

struct ReadOutcome {
  marvek_code Code = MARVEK_OK;
  std::size_t Count = 0;
  std::vector<std::string> Keys;
  std::string Message;
};

bool ReadString(void* context, std::int64_t offset, std::uint8_t* into, std::size_t count) {
  const auto* bytes = static_cast<const std::string*>(context);
  if (offset < 0 || static_cast<std::int64_t>(count) > static_cast<std::int64_t>(bytes->size()) - offset)
    return false;
  if (count > 0) std::memcpy(into, bytes->data() + offset, count);
  return true;
}

ReadOutcome ReadIndex(const std::string& bytes, std::int32_t base, Form form) {
  ByteSource source;
  if (form == Form::InPlace) {
    source.OpenMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  } else {
    formats::ByteReader reader;
    reader.Read = &ReadString;
    reader.Context = const_cast<std::string*>(&bytes);
    reader.Size = static_cast<std::int64_t>(bytes.size());
    source.OpenReader(reader);
  }
  PartIndex index;
  marvek_error err{};
  ReadOutcome outcome;
  outcome.Code = ReadPartIndex(source, base, index, &err);
  if (outcome.Code == MARVEK_OK) {
    outcome.Count = index.Count;
    for (std::size_t i = 0; i < index.Count; ++i) {
      IndexEntry entry = EntryAt(index, i);
      outcome.Keys.emplace_back(reinterpret_cast<const char*>(entry.Key), entry.KeyLength);
    }
    ReleasePartIndex(index);
  } else {
    outcome.Message = err.message;
  }
  return outcome;
}

class PartIndexForms : public ::testing::TestWithParam<Form> {
 protected:
  ReadOutcome Read(const std::string& bytes, std::int32_t base = 0) const {
    return ReadIndex(bytes, base, GetParam());
  }
};

TEST_P(PartIndexForms, ASoundPartGivesItsEntriesInOrder) {
  ReadOutcome outcome = Read(ThreeItems().Bytes());
  ASSERT_EQ(outcome.Code, MARVEK_OK) << outcome.Message;
  EXPECT_EQ(outcome.Keys, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  ModelPart behind = ThreeItems();
  behind.Base = 1000;
  outcome = Read(behind.Bytes(), 1000);
  ASSERT_EQ(outcome.Code, MARVEK_OK) << outcome.Message;
  EXPECT_EQ(outcome.Count, 3u);
}

// The data ending at every byte from the header's start to the trailer's:
// refused up to and including the duplicates byte's place, the code naming
// the field that is cut; whole from the duplicates byte on (the trailer is
// the walk's, not the index's).
TEST_P(PartIndexForms, DataEndingAtEveryByteOfThePartIsToldAtTheFieldItCuts) {
  for (const ModelPart& part : {ThreeItems(), ModelPart{}}) {
    const std::string bytes = part.Bytes();
    const std::size_t entriesEnd = part.EntriesEnd();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(bytes.size()));
      ReadOutcome outcome = Read(bytes.substr(0, length));
      if (length < 12) {
        EXPECT_EQ(outcome.Code, MARVEK_E_PART_HEADER) << outcome.Message;
      } else if (length <= entriesEnd) {
        EXPECT_EQ(outcome.Code, MARVEK_E_INDEX) << outcome.Message;
      } else {
        EXPECT_EQ(outcome.Code, MARVEK_OK) << outcome.Message;
      }
    }
  }
}

TEST_P(PartIndexForms, AFileCutRightAfterTheLastEntryIsRefusedAndOneByteMoreIsWhole) {
  ModelPart part = ThreeItems();
  const std::string bytes = part.Bytes();
  ReadOutcome cut = Read(bytes.substr(0, part.EntriesEnd()));
  EXPECT_EQ(cut.Code, MARVEK_E_INDEX);
  EXPECT_NE(cut.Message.find("duplicates byte"), std::string::npos) << cut.Message;
  EXPECT_EQ(Read(bytes.substr(0, part.EntriesEnd() + 1)).Code, MARVEK_OK);
}

TEST_P(PartIndexForms, TheIndexPositionLiesBehindTheHeader) {
  ModelPart part;
  part.RecordBytes = 0;
  EXPECT_EQ(Read(part.Bytes()).Code, MARVEK_OK);  // an index at 12: no record
  part.IndexPositionField = 11;
  EXPECT_EQ(Read(part.Bytes()).Code, MARVEK_E_PART_HEADER);
  part.IndexPositionField = -5;
  EXPECT_EQ(Read(part.Bytes()).Code, MARVEK_E_PART_HEADER);
}

// 16380 entries, the most an index holds, with keys of two bytes each; the
// capacity one past it is refused, and so is one entry more than the count
// the bytes can hold.
TEST_P(PartIndexForms, TheIndexHoldsUpTo16380EntriesAndNoMore) {
  ModelPart part;
  part.RecordBytes = 2;
  for (int i = 0; i < 16380; ++i) {
    std::string key = {static_cast<char>(1 + i / 255), static_cast<char>(1 + i % 255)};
    part.Entries.push_back({key, 12, 2});
  }
  ReadOutcome outcome = Read(part.Bytes());
  ASSERT_EQ(outcome.Code, MARVEK_OK) << outcome.Message;
  EXPECT_EQ(outcome.Count, 16380u);
  EXPECT_EQ(outcome.Keys.back(), part.Entries.back().Key);
  part.Capacity = 16381;
  EXPECT_EQ(Read(part.Bytes()).Code, MARVEK_E_INDEX);
  ModelPart over = part;
  over.Capacity = -1;
  over.Entries.push_back({std::string("\x7F\x7F"), 12, 2});
  EXPECT_EQ(Read(over.Bytes()).Code, MARVEK_E_INDEX);
}

TEST_P(PartIndexForms, KeysUpTo255BytesAreRead) {
  ModelPart part;
  part.Entries = {
      {std::string(254, 'k'), 12, 2}, {std::string(255, 'k'), 12, 2}, {std::string(255, 'l'), 14, 2}};
  ReadOutcome outcome = Read(part.Bytes());
  ASSERT_EQ(outcome.Code, MARVEK_OK) << outcome.Message;
  EXPECT_EQ(outcome.Keys[1].size(), 255u);
  EXPECT_EQ(outcome.Keys[2], std::string(255, 'l'));
}

TEST_P(PartIndexForms, EntriesOutOfOrderOrPointingOutsideTheRecordsAreRefused) {
  struct Case {
    const char* Name;
    std::vector<Entry> Entries;
    marvek_code Expected;
  };
  const Case cases[] = {
      {"ending at the index", {{"A", 12, 40}}, MARVEK_OK},
      {"ending one into the index", {{"A", 12, 41}}, MARVEK_E_ENTRY},
      {"one into the header", {{"A", 11, 2}}, MARVEK_E_ENTRY},
      {"shorter than a TypeId", {{"A", 12, 1}}, MARVEK_E_ENTRY},
      {"repeated", {{"A", 12, 2}, {"A", 14, 2}}, MARVEK_E_INDEX_ORDER},
      {"descending", {{"B", 12, 2}, {"A", 14, 2}}, MARVEK_E_INDEX_ORDER},
  };
  for (const Case& c : cases) {
    ModelPart part;
    part.Entries = c.Entries;
    EXPECT_EQ(Read(part.Bytes()).Code, c.Expected) << c.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, PartIndexForms, ::testing::Values(Form::InPlace, Form::ThroughAReader),
                         [](const ::testing::TestParamInfo<Form>& info) {
                           return info.param == Form::InPlace ? "InPlace" : "ThroughAReader";
                         });

}  // namespace
}  // namespace marvek::reader
