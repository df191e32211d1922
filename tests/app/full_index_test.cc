// SPDX-License-Identifier: MIT
// End to end: a resource file whose index is full and does not grow (its
// growth step 0, less, or so large the sum wraps). It is no damage: every
// reader reads it, and a store that replaces a key it holds needs no room.
// Only a store of a new key cannot be made; marvek and marvek-res refuse it
// with the reason, exit 1 and leave the file byte for byte as it was. One
// entry short of its capacity the index takes the new key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

// A part of the given index counts whose keys A, B, C (as many as count)
// all name one record of the line "old".
std::string PartWithIndex(int count, int capacity, int step) {
  std::string record = StringListRecord({"old"});
  std::string index = Le16(count) + Le16(capacity) + Le16(step);
  for (int i = 0; i < count; ++i)
    index += Le32(12) + Le32(static_cast<long long>(record.size())) + std::string(1, '\x01') +
             std::string(1, static_cast<char>('A' + i));
  index.push_back('\0');
  auto indexPosition = static_cast<std::int32_t>(12 + record.size());
  auto partSize = static_cast<std::int32_t>(indexPosition + index.size());
  return "FBPR" + Le32(partSize) + Le32(indexPosition) + record + index + "FBBL" + Le32(partSize + 8);
}

// The counts of the index the header names: count, capacity, growth step.
std::vector<int> IndexCounts(const std::string& file) {
  auto field = [&](std::size_t at, std::size_t width) {
    long long value = 0;
    for (std::size_t i = width; i-- > 0;) value = value * 256 + static_cast<unsigned char>(file.at(at + i));
    return width == 2 ? static_cast<int>(static_cast<std::int16_t>(value)) : static_cast<int>(value);
  };
  auto at = static_cast<std::size_t>(field(8, 4));
  return {field(at, 2), field(at + 2, 2), field(at + 4, 2)};
}

CliResult RunOn(const std::string& program, const std::vector<std::string>& args, const std::string& before) {
  CliCase run;
  if (!program.empty()) run.Program = program;
  run.Args = args;
  run.Files["help.TXT"] = "Hello\r\n";
  run.Files["out.res"] = before;
  return RunCli(run);
}

struct IndexCase {
  const char* What;
  int Count;
  int Capacity;
  int Step;
  const char* Key;
  bool Stored;
  std::vector<int> CountsAfter;  // when stored
};

TEST(FullIndexTest, AStoreOfANewKeyIntoAFullIndexThatDoesNotGrowIsRefusedAndTheFileKept) {
  const std::vector<IndexCase> cases = {
      {"full, growth step 0, a new key", 3, 3, 0, "New", false, {}},
      {"full, growth step -1, a new key", 3, 3, -1, "New", false, {}},
      {"full, a growth step whose sum wraps, a new key", 3, 3, 32767, "New", false, {}},
      {"full, growth step 0, a key it holds", 3, 3, 0, "B", true, {3, 3, 0}},
      {"one short of full, growth step 0, a new key", 2, 3, 0, "New", true, {3, 3, 0}},
      {"full, growth step 8, a new key", 3, 3, 8, "New", true, {4, 11, 8}},
  };
  const std::string banner = [] {
    CliResult result = RunCli(CliCase{});
    return result.Console.substr(0, result.Console.find("\r\n") + 2);
  }();
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string before = PartWithIndex(c.Count, c.Capacity, c.Step);
    // The reading library and the dump read it as any other file.
    marvek_file* file = nullptr;
    marvek_error error{};
    EXPECT_EQ(marvek_open_memory(before.data(), before.size(), &file, &error), MARVEK_OK) << error.message;
    EXPECT_EQ(marvek_item_count(file), static_cast<std::size_t>(c.Count));
    marvek_close(file);
    CliResult dump = RunOn(MARVEK_DUMP_BINARY, {"list", "out.res"}, before);
    EXPECT_EQ(dump.ExitCode, 0) << dump.ErrorOutput;
    EXPECT_NE(dump.Console.find("\"A\""), std::string::npos) << dump.Console;
    EXPECT_EQ(dump.ErrorOutput, "");

    CliResult compiled = RunOn("", {"help", "out.res", c.Key}, before);
    CliResult added = RunOn(MARVEK_RES_BINARY, {"add", "out.res", "help.TXT", c.Key}, before);
    for (const CliResult* r : {&compiled, &added}) {
      EXPECT_EQ(r->FilesAfter.at("help.TXT"), "Hello\r\n");
      EXPECT_EQ(r->FilesAfter.size(), 2u);
      if (c.Stored) {
        EXPECT_EQ(r->ExitCode, 0) << r->Console << r->ErrorOutput;
        EXPECT_NE(r->FilesAfter.at("out.res"), before);
        EXPECT_EQ(IndexCounts(r->FilesAfter.at("out.res")), c.CountsAfter);
      } else {
        EXPECT_EQ(r->ExitCode, 1);
        EXPECT_EQ(r->FilesAfter.at("out.res"), before);
      }
    }
    if (c.Stored) continue;
    const std::string step = std::to_string(c.Step);
    EXPECT_EQ(compiled.Console,
              "Warning: help.TXT(1): The index of the resource file out.res is full at its capacity of 3 "
              "entries and does not grow (growth step " +
                  step +
                  "): the new item New cannot be added, and the file is left as it is. \r\n"
                  "Error: help.TXT(1): On writing the resource file ! \r\n" +
                  banner + "\r\n\r\nhelp.TXT (1)\r");
    EXPECT_EQ(
        added.ErrorOutput,
        "marvek-res: out.res: cannot be written: its index is full at its capacity of 3 entries and does "
        "not grow (growth step " +
            step + "), so the new item \"New\" cannot be added; the file is unchanged\n");
  }
}

}  // namespace
}  // namespace marvek::testing
