// SPDX-License-Identifier: MIT
// Every kind of file marvek writes, made by running marvek, read back by
// the library line for line and compared with what the system's own loader
// reads from the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "reader/reader_files.h"

namespace marvek::testing {
namespace {

// Runs marvek over a table of cases, each giving input files, argument lists and the name of the
// output, and checks the resulting bytes twice: ReadAllLists must give the expected items, and
// SystemLines must then give the same lines for each of those items. The two tests after the table
// go through the C interface instead, for what the table does not show: counts, offsets, the type,
// the raw record and the lookup of a key. There a handle from marvek_open_memory stays open until
// the checks are done, and a loaded item is freed before its file is closed.
struct MadeFile {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Files;
  // One inner list is the arguments of one run. The runs share their files, so a later one can
  // replace what an earlier one stored, as the third run of SeveralItemsOneReplaced does with
  // Help.
  std::vector<std::vector<std::string>> Runs;
  std::string Output;
  // What a reader must see: every item in key order with its lines.
  std::vector<std::pair<std::string, std::vector<std::string>>> Expected;
};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
std::string PrintName(const ::testing::TestParamInfo<MadeFile>& info) { return info.param.Name; }
// GoogleTest finds this by argument lookup and prints the name of a failing case instead of
// dumping its bytes.
void PrintTo(const MadeFile& made, std::ostream* out) { *out << made.Name; }

// Two lines, not three: the line end after C closes that line and begins no empty one.
const std::string kText = "AB\r\nC\r\n";

// An empty key in Expected stands for the one unnamed list of a stream file. KeysInByteOrder
// stores txt, Txt, TXT and expects the reverse, since capitals have the lower byte values.
// BlankLongAndHighBytes holds four edge cases at once: a blank line comes back as one space, bytes
// such as 0x80 and 0xFF pass unchanged, 300 x's are cut to 255, and 0x1A ends the text, so "gone"
// is dropped.
std::vector<MadeFile> MadeFiles() {
  return {
      {"StreamFile", {{"a.txt", kText}}, {{"a.txt"}}, "a.STR", {{"", {"AB", "C"}}}},
      {"StreamFileNamed", {{"a.txt", kText}}, {{"a.txt", "b.str"}}, "b.str", {{"", {"AB", "C"}}}},
      {"EmptyText", {{"e.txt", ""}}, {{"e.txt", "e.res", "Empty"}}, "e.res", {{"Empty", {}}}},
      {"ResourceFile",
       {{"a.txt", kText}},
       {{"a.txt", "out.res", "Help"}},
       "out.res",
       {{"Help", {"AB", "C"}}}},
      {"DefaultItemName", {{"a.txt", kText}}, {{"a.txt", "out.res"}}, "out.res", {{"Txt", {"AB", "C"}}}},
      {"SeveralItemsOneReplaced",
       {{"a.txt", kText}, {"b.txt", "usage\r\n"}, {"c.txt", "new help\r\n"}},
       {{"a.txt", "out.res", "Help"}, {"b.txt", "out.res", "Usage"}, {"c.txt", "out.res", "Help"}},
       "out.res",
       {{"Help", {"new help"}}, {"Usage", {"usage"}}}},
      {"KeysInByteOrder",
       {{"a.txt", "1\r\n"}, {"b.txt", "2\r\n"}, {"c.txt", "3\r\n"}},
       {{"a.txt", "o.res", "txt"}, {"b.txt", "o.res", "Txt"}, {"c.txt", "o.res", "TXT"}},
       "o.res",
       {{"TXT", {"3"}}, {"Txt", {"2"}}, {"txt", {"1"}}}},
      {"BlankLongAndHighBytes",
       {{"h.txt", std::string("\r\n\x80\xFF\x01z\r\n", 8) + std::string(300, 'x') +
                      "\r\nlast\x1A"
                      "gone"}},
       {{"h.txt", "h.res", "Odd"}},
       "h.res",
       {{"Odd", {" ", std::string("\x80\xFF\x01z", 4), std::string(255, 'x'), "last"}}}},
      {"ManyLines",
       {{"m.txt",
         [] {
           std::string text;
           // 25 lines go past two growth steps of ten, so this list needs a capacity of 30.
           for (int i = 0; i < 25; ++i) text += "line " + std::to_string(i) + "\r\n";
           return text;
         }()}},
       {{"m.txt", "m.res", "Many"}},
       "m.res",
       {{"Many",
         [] {
           std::vector<std::string> lines;
           for (int i = 0; i < 25; ++i) lines.push_back("line " + std::to_string(i));
           return lines;
         }()}}},
      {"BehindDosImage",
       {{"a.txt", kText}, {"app.res", DosImage(600)}},
       {{"a.txt", "app.res", "Help"}},
       "app.res",
       {{"Help", {"AB", "C"}}}},
      {"BehindNewImage",
       {{"a.txt", kText}, {"app.res", NewImage()}},
       {{"a.txt", "app.res", "Help"}},
       "app.res",
       {{"Help", {"AB", "C"}}}},
  };
}

class MadeByMarvek : public ::testing::TestWithParam<MadeFile> {};

TEST_P(MadeByMarvek, ReadsBackLineForLineAsTheSystemLoads) {
  const MadeFile& made = GetParam();
  std::string bytes = RunMarvekRuns(made.Files, made.Runs, made.Output);
  // Stops before the reader is given no bytes at all, which would show up as a reader error
  // instead.
  ASSERT_FALSE(bytes.empty());
  ReadBack back = ReadAllLists(bytes);
  ASSERT_EQ(back.Code, MARVEK_OK) << back.Message;
  // Compares vectors, so the order of the items counts as well as their lines.
  EXPECT_EQ(back.Items, made.Expected);
  for (const auto& [key, lines] : back.Items) {
    // The output's name decides how the system is asked: with ".res" in it the key is passed as
    // the item's name, while a.STR and b.str pass nullopt.
    auto system =
        SystemLines(bytes, made.Output.find(".res") != std::string::npos ? std::optional<std::string>(key)
                                                                         : std::nullopt);
    ASSERT_TRUE(system.has_value()) << key;
    EXPECT_EQ(*system, lines) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MadeByMarvek, ::testing::ValuesIn(MadeFiles()), PrintName);

// The counts travel with the list: marvek makes capacity the least multiple
// of 10 that holds the lines, growth step 10.
TEST(MadeByMarvekCounts, CapacityAndGrowthStepAreThoseWritten) {
  std::string text;
  // One line more than ten, the smallest count that forces a second step: 11 lines give capacity
  // 20.
  for (int i = 0; i < 11; ++i) text += "x\r\n";
  std::string bytes = RunMarvekRuns({{"a.txt", text}}, {{"a.txt", "o.res", "K"}}, "o.res");
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr), MARVEK_OK);
  EXPECT_EQ(marvek_file_kind(file), MARVEK_RESOURCE_FILE);
  EXPECT_EQ(marvek_part_offset(file), 0);
  marvek_item* item = nullptr;
  ASSERT_EQ(marvek_load_list(file, 0, &item, nullptr), MARVEK_OK);
  EXPECT_EQ(marvek_list_count(item), 11u);
  EXPECT_EQ(marvek_list_capacity(item), 20);
  EXPECT_EQ(marvek_list_growth_step(item), 10);
  EXPECT_EQ(marvek_item_type_id(item), 20023);
  EXPECT_STREQ(marvek_item_type_name(item), "StringList");
  EXPECT_EQ(marvek_item_offset(item), 12);
  std::size_t length = 0;
  const std::uint8_t* record = marvek_item_record(item, &length);
  // The record handed out must equal the file's own bytes from offset 12 on, which ties the
  // pointer, the length and the reported offset together.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), length), bytes.substr(12, length));
  marvek_item_free(item);
  marvek_close(file);
}

TEST(MadeByMarvekParts, PartBehindAnImageIsFoundWhereItBegins) {
  std::string bytes =
      RunMarvekRuns({{"a.txt", kText}, {"app.res", DosImage(600)}}, {{"a.txt", "app.res"}}, "app.res");
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr), MARVEK_OK);
  EXPECT_EQ(marvek_part_offset(file), 600);
  // Starts at a value the lookup cannot give for a file of one item, so the 0 below proves that
  // the call wrote it.
  size_t index = 9;
  EXPECT_EQ(marvek_find_item(file, "Txt", 3, &index, nullptr), MARVEK_OK);
  EXPECT_EQ(index, 0u);
  marvek_error error{};
  // Differs from the stored key in case alone, so this pins down that lookup is case-sensitive.
  EXPECT_EQ(marvek_find_item(file, "txt", 3, &index, &error), MARVEK_E_NO_ITEM);
  EXPECT_EQ(error.code, MARVEK_E_NO_ITEM);
  EXPECT_STREQ(error.message, "no item \"txt\" in the resource file (1 item)");
  marvek_close(file);
}

}  // namespace
}  // namespace marvek::testing
