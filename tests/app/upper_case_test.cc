// SPDX-License-Identifier: MIT
// National upper-casing: a to z by rule, the bytes from 128 up to UpperBound
// through the table. The table is process-wide, so every test that loads
// one puts the previous state back, and the state before any load is looked
// at in a freshly started copy of this test program.
#include "app/upper_case.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace marvek {
namespace {

class UpperCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(savedTable_, UpperTable, sizeof savedTable_);
    savedBound_ = UpperBound;
  }
  void TearDown() override {
    std::memcpy(UpperTable, savedTable_, sizeof savedTable_);
    UpperBound = savedBound_;
  }
  // A table whose every entry differs from its byte: entry i is 255 - i.
  static void LoadMirrorTable(std::uint16_t count) {
    std::uint8_t entries[128];
    for (int i = 0; i < 128; ++i) entries[i] = static_cast<std::uint8_t>(255 - i);
    LoadUpperTableFrom(count, entries);
  }

 private:
  std::uint8_t savedTable_[128] = {};
  std::uint8_t savedBound_ = 0;
};

// Exit code 0 when no byte from 128 up is mapped and a to z still are.
[[noreturn]] void CheckStateBeforeAnyLoad() {
  bool unmapped = UpperBound == 0;
  for (int b = 128; b < 256; ++b) unmapped = unmapped && UpperChar(static_cast<std::uint8_t>(b)) == b;
  bool letters = UpperChar('a') == 'A' && UpperChar('z') == 'Z';
  std::_Exit(unmapped && letters ? 0 : 1);
}

TEST(UpperCaseBeforeLoading, BytesFrom128StayUnchanged) {
  // The fresh copy of the program runs only this test, before any load.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckStateBeforeAnyLoad(), ::testing::ExitedWithCode(0), "");
}

TEST_F(UpperCaseTest, LettersBelow128FollowTheRuleOnly) {
  LoadMirrorTable(128);
  for (int b = 0; b < 128; ++b) {
    int expected = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(UpperChar(static_cast<std::uint8_t>(b)), expected) << b;
  }
}

TEST_F(UpperCaseTest, TheInjectedTableMapsBytesFrom128) {
  std::uint8_t entries[128];
  for (int i = 0; i < 128; ++i) entries[i] = static_cast<std::uint8_t>(128 + i);
  entries[2] = 0x90;
  LoadUpperTableFrom(128, entries);
  EXPECT_EQ(UpperBound, 255);
  EXPECT_EQ(UpperChar(0x82), 0x90);
  EXPECT_EQ(UpperChar(0x81), 0x81);
  EXPECT_EQ(UpperChar(0x90), 0x90);

  LoadMirrorTable(128);
  for (int b = 128; b < 256; ++b) EXPECT_EQ(UpperChar(static_cast<std::uint8_t>(b)), 255 - (b - 128)) << b;
}

TEST_F(UpperCaseTest, TheEntryCountSetsTheHighestMappedByte) {
  struct Case {
    std::uint16_t Count;
    int Bound;
  };
  // (n + 127) mod 256: bounds below 128 map nothing from 128 up.
  const Case cases[] = {{128, 255}, {1, 128},  {2, 129},   {64, 191}, {0, 127},
                        {129, 0},   {200, 71}, {256, 127}, {385, 0},  {65535, 126}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    LoadMirrorTable(c.Count);
    EXPECT_EQ(UpperBound, c.Bound);
    for (int b = 128; b < 256; ++b) {
      int expected = b <= c.Bound ? 255 - (b - 128) : b;
      ASSERT_EQ(UpperChar(static_cast<std::uint8_t>(b)), expected) << b;
    }
    EXPECT_EQ(UpperChar('q'), 'Q');
  }
}

TEST_F(UpperCaseTest, UpperStringMapsEveryByteAndKeeps255) {
  std::uint8_t entries[128];
  for (int i = 0; i < 128; ++i) entries[i] = static_cast<std::uint8_t>(128 + i);
  entries[2] = 0x90;
  LoadUpperTableFrom(128, entries);
  EXPECT_EQ(UpperString("res").Str(), "RES");
  EXPECT_EQ(UpperString("Out.Res 09 ,;!~{}").Str(), "OUT.RES 09 ,;!~{}");
  EXPECT_EQ(UpperString("caf\x82").Str(), "CAF\x90");
  EXPECT_EQ(UpperString(std::string("a\0b", 3)).Str(), std::string("A\0B", 3));
  EXPECT_EQ(UpperString("").Str(), "");
  EXPECT_EQ(UpperString(std::string(300, 'x')).Str(), std::string(255, 'X'));
}

TEST_F(UpperCaseTest, TheHostTableMapsAll128BytesAndLeavesTheRuleBelow) {
  LoadUpperTable();
  EXPECT_EQ(UpperBound, 255);
  for (int b = 0; b < 128; ++b) {
    int expected = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(UpperChar(static_cast<std::uint8_t>(b)), expected) << b;
  }
  for (int b = 128; b < 256; ++b) {
    EXPECT_EQ(UpperChar(static_cast<std::uint8_t>(b)), UpperTable[b - 128]) << b;
  }
}

}  // namespace
}  // namespace marvek
