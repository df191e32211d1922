// SPDX-License-Identifier: MIT
// The record scan as a caller that shows records sees it: what a visitor is
// told, in the order of the bytes, the head of a holder, and the names in
// the messages of damage inside nested records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/byte_cursor.h"
#include "reader/record_scan.h"

namespace marvek::reader {
namespace {

// Builds records byte by byte, scans them and checks three results: the calls a visitor receives,
// the head that ScanRecord fills in, and the code, offset and message of an error. Scan numbers
// the first byte 100, so an expected offset is 100 plus the place in the bytes. Log turns the
// visitor's calls into text lines that begin with the depth, which lets nesting and order be
// compared as one vector.
std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Counts(int count, int capacity, int step) { return Le16(count) + Le16(capacity) + Le16(step); }

// Lines is never cleared, so a test uses a new Log for each scan whose calls it checks.
class Log : public RecordVisitor {
 public:
  void Record(int depth, const RecordType* type) override {
    // The null object arrives as a null type, so the pointer has to be tested before its name is
    // read.
    Add(depth, "record " + std::string(type == nullptr ? "null" : type->Name));
  }
  void Counts(int depth, const RecordHead& head) override {
    Add(depth, "counts " + std::to_string(head.Count) + "/" + std::to_string(head.Capacity) + "/" +
                   std::to_string(head.GrowthStep));
  }
  void Element(int depth, int number) override { Add(depth, "element " + std::to_string(number)); }
  void String(int depth, int number, const std::uint8_t* bytes, std::size_t length) override {
    // The string comes as a pointer and a length, and the length alone decides where the copy
    // ends.
    Add(depth,
        "string " + std::to_string(number) + " " + std::string(reinterpret_cast<const char*>(bytes), length));
  }
  void Flag(int depth, const RecordType& type, std::uint8_t flag) override {
    Add(depth, "flag of " + std::string(type.Name) + " " + std::to_string(flag));
  }
  std::vector<std::string> Lines;

 private:
  void Add(int depth, const std::string& what) { Lines.push_back(std::to_string(depth) + " " + what); }
};

// A null log scans without a visitor; the head and the error are filled in all the same.
marvek_code Scan(const std::string& bytes, RecordHead& head, marvek_error& err, Log* log) {
  formats::ByteCursor cursor(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 100);
  return ScanRecord(cursor, head, &err, log);
}

// A holder of a collection of a string list and the null object, then a
// set of ZStrings.
const std::string kHolder = Le16(20024) + std::string(1, '\0') + Le16(50) + Counts(2, 4, 4) + Le16(20023) +
                            Counts(1, 10, 10) +
                            "\x02"
                            "ab" +
                            Le16(0);

TEST(RecordVisitTest, AVisitorIsToldEveryPartInTheOrderOfTheBytes) {
  Log log;
  RecordHead head;
  marvek_error err{};
  ASSERT_EQ(Scan(kHolder, head, err, &log), MARVEK_OK) << err.message;
  // The omit byte stands before the held record, so the holder's flag is told before anything at
  // depth 1. The collection's two elements are announced at depth 1 and their records at depth 2;
  // the second has TypeId 0 and so is the null object, with no counts after it.
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"0 record ObjectHolder", "0 flag of ObjectHolder 0",
                                                 "1 record ItemCollection", "1 counts 2/4/4", "1 element 1",
                                                 "2 record StringList", "2 counts 1/10/10", "2 string 1 ab",
                                                 "1 element 2", "2 record null"}));
  ASSERT_NE(head.Type, nullptr);
  EXPECT_STREQ(head.Type->Name, "ObjectHolder");
  ASSERT_NE(head.HeldType, nullptr);
  EXPECT_STREQ(head.HeldType->Name, "ItemCollection");
  EXPECT_EQ(head.Flag, 0);
}

TEST(RecordVisitTest, TheFlagOfASetAndOfAnEmptyHolderAreKeptInTheHead) {
  RecordHead set;
  marvek_error err{};
  Log log;
  // Here the length of a string takes two bytes, where a StringList uses one, and the flag byte 3
  // comes after the last string. The flag is therefore the last call, unlike a holder's.
  std::string zstrings = Le16(69) + Counts(1, 10, 10) + Le16(2) + "xy" + "\x03";
  ASSERT_EQ(Scan(zstrings, set, err, &log), MARVEK_OK) << err.message;
  EXPECT_EQ(set.Flag, 3);
  EXPECT_EQ(log.Lines.back(), "0 flag of SortedZStringCollection 3");
  // Index 2, because the record and its counts are told first.
  EXPECT_EQ(log.Lines[2], "0 string 1 xy");

  RecordHead omitting;
  // An omit byte of 1 means that no held record follows, so these three bytes are a whole record
  // and HeldType stays null.
  ASSERT_EQ(Scan(Le16(20024) + "\x01", omitting, err, nullptr), MARVEK_OK) << err.message;
  EXPECT_EQ(omitting.Flag, 1);
  EXPECT_EQ(omitting.HeldType, nullptr);
}

TEST(RecordVisitTest, DamageInsideANestedRecordNamesItsPlaceWithTheRightArticle) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::int64_t Offset;
    std::string Says;
  };
  // Offsets name where the damaged part begins, not where the bytes run out. In the first case
  // TypeId (2), counts (6) and a null item (2) put the unknown id at 110. In the second, 2 + 1 + 2
  // bytes lead to counts at 105, although one of the three counts is there. In the last, string 2
  // begins at 110 with a length of 5 but has a single byte.
  const Case cases[] = {
      {"unknown type as an item", Le16(50) + Counts(2, 4, 4) + Le16(0) + Le16(7), 110,
       "unknown TypeId 7 (item 2 of an ItemCollection)"},
      {"held record cut short", Le16(20024) + std::string(1, '\0') + Le16(20023) + Le16(1), 105,
       "the data ends inside the counts of a collection (in a StringList)"},
      {"holder without its omit byte", Le16(20024), 102,
       "the data ends inside the omit byte of an object holder (in an ObjectHolder)"},
      {"string cut short",
       Le16(20023) + Counts(2, 10, 10) +
           "\x01"
           "a"
           "\x05"
           "b",
       110, "the data ends inside string 2 of 2 of a StringList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Log log;
    RecordHead head;
    // Made anew for each case, so no offset or message of the case before can satisfy the checks.
    marvek_error err{};
    EXPECT_EQ(Scan(c.Bytes, head, err, &log), MARVEK_E_RECORD);
    EXPECT_EQ(err.offset, c.Offset);
    EXPECT_EQ(std::string(err.message), c.Says);
  }
}

TEST(RecordVisitTest, ArticlesFollowTheFirstLetter) {
  EXPECT_STREQ(ArticleFor("ItemCollection"), "an");
  EXPECT_STREQ(ArticleFor("ObjectHolder"), "an");
  EXPECT_STREQ(ArticleFor("StringList"), "a");
  EXPECT_STREQ(ArticleFor("QueueList"), "a");
}

}  // namespace
}  // namespace marvek::reader
