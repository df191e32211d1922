// SPDX-License-Identifier: MIT
// Compaction over bytes in memory: files made by many stores (replacements,
// new keys, a part behind an executable image) compact to exactly the file
// that storing the same items one by one, in index order, into a new part
// gives; every record keeps its bytes; removal takes items out; damage and a
// failing target are told instead of written.
#include "res_tool/compaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "resources/resource_file.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"
#include "support/string_writer.h"
#include "tool_common/checked_file.h"

namespace marvek::testing {
namespace {

// A DOS executable image of size bytes whose header gives that size.
std::string Image(int size) {
  std::string image(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) image[i] = static_cast<char>(0x20 + i % 90);
  image.replace(0, 2, "MZ");
  image.replace(2, 2, Le16(size % 512));
  image.replace(4, 2, Le16((size + 511) / 512));
  image.replace(0x18, 2, Le16(0));
  return image;
}

// A new-style executable of size bytes: "MZ" naming an "NE" header at 0x80.
std::string NewImage(int size) {
  std::string image = Image(size);
  image.replace(0x18, 2, Le16(0x40));
  image.replace(0x3C, 2, Le16(0x80));
  image.replace(0x80, 2, "NE");
  return image;
}

struct Compacted {
  bool Checked = false;
  bool Written = false;
  std::string Bytes;
  std::string Err;
};

Compacted Compact(const std::string& bytes, const std::vector<std::string>& removed = {},
                  std::int32_t writeLimit = -1, std::size_t turnBytes = GatheredRecords::kGatherBytes) {
  EnsureTypesRegistered();
  Compacted result;
  StringWriter err;
  std::vector<std::string> words = removed;
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  HeapCounts before = CurrentHeapCounts();
  {
    CheckedFile source("F", err, "marvek-res");
    KeyList keys(pointers.data(), static_cast<int>(pointers.size()));
    GatheredRecords gathered(turnBytes);
    if (source.OpenStream(new MemoryStream(bytes)) && source.Kind() == FileKind::Resource &&
        CheckItems(source, gathered) && CheckKeysPresent(source, keys)) {
      result.Checked = true;
      MemoryStream target;
      target.SetWriteLimit(writeLimit);
      result.Written = WriteCompacted(source, keys, gathered, target);
      result.Bytes = target.Bytes();
    }
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks) << "blocks left behind";
  result.Err = err.Text();
  return result;
}

struct History {
  const char* what;
  std::string prefix;  // bytes in front of the part
  std::vector<std::vector<Store>> runs;
};

LineList Numbered(const std::string& stem, int count) {
  LineList lines;
  for (int i = 0; i < count; ++i) lines.push_back(stem + std::to_string(i));
  return lines;
}

std::vector<History> Histories() {
  std::vector<std::vector<Store>> replacements;
  for (int i = 0; i < 20; ++i)
    replacements.push_back({{"Txt", Numbered("round " + std::to_string(i) + " ", 40 + i)}});
  std::vector<std::vector<Store>> growing;
  for (int i = 0; i < 19; ++i) {
    // New keys in an order unlike the key order, every third run replacing
    // an earlier key, several stores in some runs.
    std::string key = "k" + std::to_string((i * 7) % 19);
    std::vector<Store> run = {{key, Numbered(key + "-", i % 5)}};
    if (i % 3 == 2)
      run.push_back({"k" + std::to_string((i * 7) % 19 - 1 < 0 ? 0 : (i * 7) % 19 - 1), {"again"}});
    growing.push_back(run);
  }
  growing.push_back({{"Txt", {"Hello"}}, {"TXT", {}}, {"txt", {"", ""}}, {"", {"empty key"}}});
  growing.push_back({{"Txt", Numbered("last ", 300)}});
  return {
      {"one item replaced 20 times", "", replacements},
      {"new keys out of order, replacements, several per run", "", growing},
      {"behind an executable image", Image(1000), growing},
      {"behind a new-style executable, found from its end", NewImage(700), growing},
      {"behind two blocks of other data", "FBOV" + Le32(5) + "first" + "FBOV" + Le32(0), growing},
      {"one run", "", {{{"Txt", {"Hello"}}}}},
  };
}

TEST(CompactionTest, EqualsTheFileThatStoringTheItemsInIndexOrderGives) {
  for (const History& h : Histories()) {
    SCOPED_TRACE(h.what);
    std::string bytes = h.prefix;
    std::map<std::string, LineList> last;
    for (const auto& run : h.runs) {
      bytes = StoreRun(bytes, run);
      for (const auto& [key, lines] : run) last[key] = lines;
    }
    Compacted c = Compact(bytes);
    ASSERT_TRUE(c.Checked) << c.Err;
    ASSERT_TRUE(c.Written);
    EXPECT_EQ(c.Err, "");

    // std::map orders keys as the index does: bytes unsigned, shorter first.
    std::string fresh = h.prefix;
    for (const auto& [key, lines] : last) fresh = StoreRun(fresh, {{key, lines}});
    EXPECT_EQ(HexDump(c.Bytes), HexDump(fresh));

    std::size_t base = h.prefix.size();
    EXPECT_EQ(c.Bytes.substr(0, base), h.prefix);
    auto before = EntriesOf(bytes, base);
    auto after = EntriesOf(c.Bytes, base);
    ASSERT_EQ(before.size(), after.size());
    long long records = 0;
    long long index = 7;
    for (const auto& [key, entry] : before) {
      ASSERT_EQ(after.count(key), 1u) << key;
      EXPECT_EQ(RecordOf(c.Bytes, base, after[key]), RecordOf(bytes, base, entry)) << key;
      records += entry.second;
      index += 9 + static_cast<long long>(key.size());
    }
    EXPECT_EQ(static_cast<long long>(c.Bytes.size()),
              static_cast<long long>(base) + 12 + records + index + 8);

    // A store after the compaction gives the same bytes as into the fresh file.
    std::vector<Store> next = {{"Txt", {"after", "compaction"}}, {"new key", {"x"}}};
    EXPECT_EQ(HexDump(StoreRun(c.Bytes, next)), HexDump(StoreRun(fresh, next)));
  }
}

TEST(CompactionTest, RandomHistoriesOfStoresAndRemovalsCompactAsFreshStores) {
  std::mt19937 random(15);
  for (int history = 0; history < 60; ++history) {
    SCOPED_TRACE(history);
    std::string prefix = history % 3 == 0 ? Image(512 + history) : "";
    std::string bytes = prefix;
    std::map<std::string, LineList> last;
    int runs = 1 + static_cast<int>(random() % 12);
    for (int run = 0; run < runs; ++run) {
      std::vector<Store> stores;
      int count = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < count; ++i) {
        // Few distinct keys, so that many stores replace an item.
        std::string key(1 + random() % 3, static_cast<char>('a' + random() % 4));
        if (random() % 5 == 0) key[0] = static_cast<char>(0x80 + random() % 128);
        LineList lines;
        int lineCount = static_cast<int>(random() % 40);
        for (int l = 0; l < lineCount; ++l) {
          lines.push_back(std::string(random() % 300, static_cast<char>('A' + l % 26)));
        }
        stores.push_back({key, lines});
        last[LongString(key).Str()] = lines;
      }
      bytes = StoreRun(bytes, stores);
    }
    std::vector<std::string> removed;
    for (const auto& [key, lines] : last) {
      if (random() % 4 == 0) removed.push_back(key);
    }
    Compacted c = Compact(bytes, removed);
    ASSERT_TRUE(c.Written) << c.Err;
    std::string fresh = prefix;
    bool any = false;
    for (const auto& [key, lines] : last) {
      if (std::find(removed.begin(), removed.end(), key) != removed.end()) continue;
      fresh = StoreRun(fresh, {{key, lines}});
      any = true;
    }
    if (!any) {
      fresh = prefix + "FBPR" + Le32(19) + Le32(12) + Le16(0) + Le16(0) + Le16(8) + std::string(1, '\0') +
              "FBBL" + Le32(27);
    }
    ASSERT_EQ(HexDump(c.Bytes), HexDump(fresh));
  }
}

TEST(CompactionTest, IndexCapacityIsThatOfAFreshIndexNotTheOldOne) {
  // 17 items give an index of capacity 24; keeping 9 of them gives 16, as
  // nine stores into a new part do.
  std::vector<Store> run;
  for (int i = 0; i < 17; ++i) run.push_back({"key" + std::to_string(100 + i), {std::to_string(i)}});
  std::string bytes = StoreRun("", run);
  std::vector<std::string> removed;
  for (int i = 9; i < 17; ++i) removed.push_back("key" + std::to_string(100 + i));
  Compacted c = Compact(bytes, removed);
  ASSERT_TRUE(c.Written) << c.Err;
  std::string fresh;
  for (int i = 0; i < 9; ++i) fresh = StoreRun(fresh, {run[i]});
  EXPECT_EQ(HexDump(c.Bytes), HexDump(fresh));
  std::size_t index = static_cast<std::size_t>(Le32At(c.Bytes, 8));
  EXPECT_EQ(c.Bytes.substr(index, 6), Le16(9) + Le16(16) + Le16(8));
}

TEST(CompactionTest, RemovalTakesTheNamedItemsOut) {
  std::string bytes = StoreRun("", {{"Doc", {"d"}}, {"Txt", {"t"}}, {"help", {"h", "h"}}, {"zz", {}}});
  bytes = StoreRun(bytes, {{"Txt", {"t2"}}});
  struct Case {
    const char* what;
    std::vector<std::string> removed;
    std::vector<Store> kept;
  };
  const Case cases[] = {
      {"one key", {"help"}, {{"Doc", {"d"}}, {"Txt", {"t2"}}, {"zz", {}}}},
      {"several keys, one named twice", {"Txt", "Doc", "Txt"}, {{"help", {"h", "h"}}, {"zz", {}}}},
      {"the first and the last", {"Doc", "zz"}, {{"Txt", {"t2"}}, {"help", {"h", "h"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compacted out = Compact(bytes, c.removed);
    ASSERT_TRUE(out.Written) << out.Err;
    std::string fresh;
    for (const Store& s : c.kept) fresh = StoreRun(fresh, {s});
    EXPECT_EQ(HexDump(out.Bytes), HexDump(fresh));
  }
}

TEST(CompactionTest, BytesBehindTheTrailerAreNotKept) {
  // A part written at offset 0 over a longer file of text keeps the text's
  // tail behind its trailer; the compacted file ends with the trailer.
  std::string text(3000, 't');
  std::string bytes = StoreRun(StoreRun(text, {{"Txt", {"a"}}}), {{"Txt", {"b"}}});
  ASSERT_EQ(bytes.size(), text.size());
  Compacted c = Compact(bytes);
  ASSERT_TRUE(c.Written) << c.Err;
  EXPECT_EQ(HexDump(c.Bytes), HexDump(StoreRun("", {{"Txt", {"b"}}})));
}

TEST(CompactionTest, RemovingEveryItemLeavesAnEmptyPartThatTakesStoresAsANewFile) {
  std::string prefix = Image(600);
  std::string bytes = StoreRun(StoreRun(prefix, {{"Txt", {"a"}}, {"Doc", {"b"}}}), {{"Txt", {"c"}}});
  Compacted c = Compact(bytes, {"Txt", "Doc"});
  ASSERT_TRUE(c.Written) << c.Err;
  std::string emptyPart =
      "FBPR" + Le32(19) + Le32(12) + Le16(0) + Le16(0) + Le16(8) + std::string(1, '\0') + "FBBL" + Le32(27);
  EXPECT_EQ(HexDump(c.Bytes), HexDump(prefix + emptyPart));
  // The empty part is found and kept, and a store fills it as a new one.
  std::vector<Store> next = {{"Txt", {"Hello"}}};
  EXPECT_EQ(HexDump(StoreRun(c.Bytes, next)), HexDump(StoreRun(prefix, next)));
  // Compacting the empty part again changes nothing.
  EXPECT_EQ(HexDump(Compact(c.Bytes).Bytes), HexDump(c.Bytes));
}

TEST(CompactionTest, MissingKeysAreToldAndNothingIsWritten) {
  std::string bytes = StoreRun("", {{"Txt", {"t"}}, {"Doc", {"d"}}});
  Compacted c = Compact(bytes, {"Txt", "txt", "Nope"});
  EXPECT_FALSE(c.Checked);
  EXPECT_EQ(c.Bytes, "");
  EXPECT_EQ(c.Err,
            "marvek-res: F: no item \"txt\" in the resource part (2 items: \"Doc\", \"Txt\")\n"
            "marvek-res: F: no item \"Nope\" in the resource part (2 items: \"Doc\", \"Txt\")\n");
}

TEST(CompactionTest, DamagedItemsAreRefusedWithTheReason) {
  std::string good = StoreRun("", {{"Doc", {"d"}}, {"Txt", {"Hello"}}});
  // Records of 10 and 14 bytes, the index at 36: Doc's entry, then Txt's.
  std::string sizeWrong = good;
  sizeWrong.replace(36 + 6 + 4, 4, Le32(11));
  std::string outside = good;
  outside.replace(36 + 6 + 12, 4, Le32(1000));
  std::string recordBroken = good;
  recordBroken.replace(12 + 2, 2, Le16(5));  // Doc's list: 5 lines in a record of one
  struct Case {
    const char* what;
    std::string bytes;
    std::string err;
  };
  const Case cases[] = {
      {"a record longer than its entry", sizeWrong,
       "marvek-res: F: item \"Doc\": damaged: the record at offset 12 is 10 bytes long, its index entry says "
       "11\n"},
      {"an entry outside the records", outside,
       "marvek-res: F: damaged resource part at offset 0: item \"Txt\": its index entry (position 1000, size "
       "14) points outside the records (from 12 up to the index at 36)\n"},
      {"a record that cannot be read as written", recordBroken, ""},
      {"no resource part", "plain text, no part", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compacted out = Compact(c.bytes);
    EXPECT_FALSE(out.Checked);
    if (!c.err.empty()) {
      EXPECT_EQ(out.Err, c.err);
    }
    EXPECT_EQ(out.Err.rfind("marvek-res: F: ", 0), 0u) << out.Err;
  }
}

// The records are read in turns of a bounded size: a part read in many
// turns (down to one record a turn, which the last check and the first copy
// then read twice) compacts to the same bytes as one read in one turn.
TEST(CompactionTest, APartReadInManyTurnsCompactsAsInOne) {
  for (const History& h : Histories()) {
    SCOPED_TRACE(h.what);
    std::string bytes = h.prefix;
    for (const auto& run : h.runs) bytes = StoreRun(bytes, run);
    Compacted once = Compact(bytes);
    ASSERT_TRUE(once.Written) << once.Err;
    for (std::size_t turn : {std::size_t{1}, std::size_t{40}, std::size_t{500}}) {
      SCOPED_TRACE(turn);
      Compacted turns = Compact(bytes, {}, -1, turn);
      ASSERT_TRUE(turns.Written) << turns.Err;
      EXPECT_EQ(HexDump(turns.Bytes), HexDump(once.Bytes));
      Compacted removing = Compact(bytes, {"Txt", "k3"}, -1, turn);
      EXPECT_EQ(HexDump(removing.Bytes), HexDump(Compact(bytes, {"Txt", "k3"}).Bytes));
    }
  }
}

// Records are read in file order, but damage is told as the index order
// meets it: of two damaged items, the first key, wherever its record lies,
// and in whatever turn.
TEST(CompactionTest, OfTwoDamagedItemsTheFirstInIndexOrderIsTold) {
  // Txt's record first in the file (at 12, 14 bytes), Doc's behind it.
  std::string bytes = StoreRun(StoreRun("", {{"Txt", {"Hello"}}}), {{"Doc", {"d"}}});
  bytes.replace(12 + 2, 2, Le16(5));  // Txt: 5 lines in a record of one
  bytes.replace(26 + 2, 2, Le16(7));  // Doc: 7 lines in a record of one
  for (std::size_t turn : {GatheredRecords::kGatherBytes, std::size_t{1}}) {
    SCOPED_TRACE(turn);
    Compacted c = Compact(bytes, {}, -1, turn);
    EXPECT_FALSE(c.Checked);
    EXPECT_EQ(c.Err.rfind("marvek-res: F: item \"Doc\": damaged record at offset ", 0), 0u) << c.Err;
    EXPECT_EQ(c.Err.find("\"Txt\""), std::string::npos) << c.Err;
  }
}

TEST(CompactionTest, ATargetThatFillsUpIsReported) {
  std::string bytes = StoreRun("", {{"Txt", Numbered("line ", 500)}, {"Doc", {"d"}}});
  for (std::int32_t limit : {0, 11, 12, 100, static_cast<std::int32_t>(bytes.size()) - 120}) {
    SCOPED_TRACE(limit);
    Compacted c = Compact(bytes, {}, limit);
    ASSERT_TRUE(c.Checked) << c.Err;
    EXPECT_FALSE(c.Written);
  }
  Compacted whole = Compact(bytes, {}, static_cast<std::int32_t>(bytes.size()));
  EXPECT_TRUE(whole.Written);
}

}  // namespace
}  // namespace marvek::testing
