// SPDX-License-Identifier: MIT
// The lines of an item list as extract writes them and build reads them:
// every byte, in a name and in a key, comes back as it was written, and the
// written forms are the ones the list has always had.
#include "tool_common/item_list_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/string_writer.h"

namespace marvek::testing {
namespace {

std::string Line(std::string_view text, std::string_view key) {
  StringWriter out;
  PutItemListLine(text, key, out);
  return out.Text();
}

// Writes the pair, reads the line back (without its LF) and expects the
// same pair.
void ExpectRoundTrip(const std::string& text, const std::string& key) {
  std::string line = Line(text, key);
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  ItemListLine read;
  std::string_view problem;
  ASSERT_TRUE(ReadItemListLine(line, read, problem)) << problem;
  EXPECT_EQ(read.TextView(), text);
  EXPECT_EQ(read.KeyView(), key);
}

TEST(ItemListLineTest, EveryByteComesBackInANameAndInAKey) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    std::string one(1, static_cast<char>(value));
    ExpectRoundTrip("t/" + one + ".txt", one);                  // alone as the key
    ExpectRoundTrip(one, "k" + one + "k");                      // alone as the name, inside the key
    ExpectRoundTrip("a" + one + one + "b", one + "key" + one);  // at either end, and twice
  }
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  ExpectRoundTrip(all, all.substr(1));  // every byte in one field (a key holds at most 255)
}

TEST(ItemListLineTest, WrittenFormsStayAsTheyWere) {
  struct Case {
    std::string Text;
    std::string Key;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {"texts/Topic.txt", "Topic", "texts/Topic.txt\tTopic\n"},
      {"a\\b", "tab\there\rcr\nlf", "a\\\\b\ttab\\there\\rcr\\nlf\n"},
      {" x y ", " ", "\\x20x y\\x20\t\\x20\n"},
      {std::string("\x01\x1F\x7F", 3), "k\xE9y", "\\x01\\x1F\\x7F\tk\\xE9y\n"},
      // Valid UTF-8 stands as it is, C1 controls too; a lone lead byte is escaped.
      {"\xE2\x82\xAC.txt", "\xC2\x85 \xC3", "\xE2\x82\xAC.txt\t\xC2\x85 \\xC3\n"},
      {"", "", "\t\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Line(c.Text, c.Key), c.Line) << c.Line;
}

TEST(ItemListLineTest, ReadsWhatTheWriterNeverWritesAndRefusesWhatIsNoItem) {
  struct Case {
    std::string Line;
    std::string Text;  // when read
    std::string Key;
    std::string Problem;  // when refused
  };
  const std::string longKey(256, 'k');
  const std::vector<Case> cases = {
      {"plain name\tplain key", "plain name", "plain key", ""},
      {"\\x41\\x6a\t\\x7e", "Aj", "~", ""},
      {"a\t", "a", "", ""},
      {"no tab", "", "", "no TAB between the text and the key"},
      {"a\tb\tc", "", "", "more than one TAB (a TAB in a name or a key is written \\t)"},
      {"\tkey", "", "", "no text name before the TAB"},
      {"a\\q\tk", "", "", "a backslash starts no escape (\\\\, \\t, \\n, \\r or \\xHH)"},
      {"a\\\tk", "", "", "a backslash starts no escape (\\\\, \\t, \\n, \\r or \\xHH)"},
      {"a\tk\\x4", "", "", "\\x is not followed by two hexadecimal digits"},
      {"a\tk\\xG0", "", "", "\\x is not followed by two hexadecimal digits"},
      {std::string(4096, 'n') + "\tk", "", "", "a text name is at most 4095 bytes long"},
      {std::string(4 * 4095 + 1, 'n') + "\tk\\q", "", "", "a text name is at most 4095 bytes long"},
      {"a\t" + longKey, "", "", "a key is at most 255 bytes long"},
      {"a\t" + std::string(4 * 255 + 1, 'k') + "\\q", "", "", "a key is at most 255 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line.substr(0, 40));
    ItemListLine read;
    std::string_view problem;
    bool good = ReadItemListLine(c.Line, read, problem);
    EXPECT_EQ(good, c.Problem.empty());
    if (good) {
      EXPECT_EQ(read.TextView(), c.Text);
      EXPECT_EQ(read.KeyView(), c.Key);
    } else {
      EXPECT_EQ(problem, c.Problem);
    }
  }
}

// Each length the reading checks, at the limit and one past it: the name's
// 4095 bytes and the key's 255, plain and all escaped (four bytes a byte,
// which the first look at a field's size allows exactly).
TEST(ItemListLineTest, TakesANameOf4095BytesAndAKeyOf255AndRefusesOneByteMore) {
  constexpr std::string_view kTextTooLong = "a text name is at most 4095 bytes long";
  constexpr std::string_view kKeyTooLong = "a key is at most 255 bytes long";
  auto escaped = [](std::size_t count) {
    std::string field;
    for (std::size_t i = 0; i < count; ++i) field += "\\x41";
    return field;
  };
  struct Case {
    const char* What;
    std::string Text;
    std::string Key;
    std::size_t TextLength;  // when read
    std::size_t KeyLength;
    std::string_view Problem;  // when refused
  };
  const std::vector<Case> cases = {
      {"a name of 4095 bytes", std::string(4095, 'n'), "k", 4095, 1, ""},
      {"a name of 4096 bytes", std::string(4096, 'n'), "k", 0, 0, kTextTooLong},
      {"a name of 4095 escaped bytes", escaped(4095), "k", 4095, 1, ""},
      {"a name of 4096 escaped bytes", escaped(4096), "k", 0, 0, kTextTooLong},
      {"a name of 4095 escaped bytes and one more", escaped(4095) + "n", "k", 0, 0, kTextTooLong},
      {"a name of 4094 escaped bytes and two more", escaped(4094) + "nn", "k", 0, 0, kTextTooLong},
      {"a key of 255 bytes", "n", std::string(255, 'k'), 1, 255, ""},
      {"a key of 256 bytes", "n", std::string(256, 'k'), 0, 0, kKeyTooLong},
      {"a key of 255 escaped bytes", "n", escaped(255), 1, 255, ""},
      {"a key of 256 escaped bytes", "n", escaped(256), 0, 0, kKeyTooLong},
      {"a key of 255 escaped bytes and one more", "n", escaped(255) + "k", 0, 0, kKeyTooLong},
      {"a key of 254 escaped bytes and two more", "n", escaped(254) + "kk", 0, 0, kKeyTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ItemListLine read;
    std::string_view problem;
    bool good = ReadItemListLine(c.Text + "\t" + c.Key, read, problem);
    EXPECT_EQ(good, c.Problem.empty());
    if (good) {
      EXPECT_EQ(read.TextView().size(), c.TextLength);
      EXPECT_EQ(read.KeyView().size(), c.KeyLength);
    } else {
      EXPECT_EQ(problem, c.Problem);
    }
  }
}

}  // namespace
}  // namespace marvek::testing
