// SPDX-License-Identifier: MIT
// Power cuts at every moment of a store, a rollback, a compact, an add, a
// build, a remove, an extract and a stream-file replacement, on files of 0,
// 1, 1000 and (for the store, the rollback, the compact, the remove and the
// stream file) 16380 items or lines, and an extract of 1000: every state the
// power-cut model builds from the run's file calls is put in a folder, and
// the next run finds every old item byte for byte, the items under way all
// old or all new, and a stream file, a rewritten file or an extracted text
// wholly old or wholly new; the reading library and marvek-dump then read
// the file.
#include "support/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "dump/dump_command.h"
#include "files/file_replacement.h"
#include "formats/object_record.h"
#include "marvek/marvek.h"
#include "res_tool/item_list.h"
#include "res_tool/rewrite.h"
#include "res_tool/text_items.h"
#include "resources/resource_update.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

std::vector<std::string> LinesOf(const std::string& tag, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(tag + " line " + std::to_string(i));
  return lines;
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTypesRegistered();
    ASSERT_TRUE(folder_.Made());
  }
  void TearDown() override { ClearFileFaults(); }

  // Puts the folder in a state: exactly these files.
  void Become(const FolderFiles& files) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
      std::filesystem::remove_all(entry.path());
    for (const auto& [name, bytes] : files) WriteWholeFile(folder_ / name, bytes);
  }

  // Runs the work over the files and hands back the states a power cut
  // during it could leave: more than fewest.
  template <typename Work>
  std::vector<FolderFiles> StatesOf(const FolderFiles& before, Work work, std::size_t fewest = 3) {
    Become(before);
    ClearFileFaults();
    FileCallRecorder recorder;
    recorder.Start();
    work();
    recorder.Stop();
    after_ = FilesNow();
    std::vector<FolderFiles> states = PowerCutStates(folder_.Path(), before, recorder.Calls());
    EXPECT_GE(states.size(), fewest);
    return states;
  }

  // No more than most of the states, spread evenly from the first to the last.
  // Each state costs a whole next run and a read of every item, which on
  // the largest files would take the suite's whole budget: there the
  // states are sampled, the first (nothing kept) and the last (everything
  // kept) always among them, the others at even steps between.
  static std::vector<FolderFiles> Spread(const std::vector<FolderFiles>& states, std::size_t most) {
    if (states.size() <= most || most < 2) return states;
    std::vector<FolderFiles> spread;
    for (std::size_t i = 0; i < most; ++i) spread.push_back(states[(states.size() - 1) * i / (most - 1)]);
    return spread;
  }

  FolderFiles FilesNow() const {
    FolderFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
      files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    return files;
  }

  static bool StoreItem(const std::string& path, const std::string& key,
                        const std::vector<std::string>& lines) {
    ResourceUpdate update;
    if (!update.Open(FileName(path))) return false;
    StringList* list = MakeLines(lines);
    bool stored = update.Store(list, LongString(key));
    delete list;
    return stored;
  }

  // After the next run, the reading library opens the file and loads each
  // of its items, and marvek-dump lists it.
  void ExpectReadersTake(const std::string& path, std::size_t items) {
    marvek_file* file = nullptr;
    marvek_error error{};
    ASSERT_EQ(marvek_open_path(path.c_str(), &file, &error), MARVEK_OK) << error.message;
    EXPECT_EQ(marvek_item_count(file), items);
    for (std::size_t i = 0; i < marvek_item_count(file); ++i) {
      marvek_item* item = nullptr;
      EXPECT_EQ(marvek_load_list(file, i, &item, &error), MARVEK_OK) << error.message;
      marvek_item_free(item);
    }
    marvek_close(file);
    CliCase dump;
    dump.Program = MARVEK_DUMP_BINARY;
    dump.Args = {"list", path};
    dump.InFolder = folder_.Path();
    CliResult listed = RunCli(dump);
    EXPECT_EQ(listed.ExitCode, 0) << listed.ErrorOutput;
  }

  // The name a hidden new file ".mvkXXXXXX-NAME~" was made for, or name.
  static std::string HiddenTarget(const std::string& name) {
    std::size_t dash = name.find('-');
    if (name.rfind(".mvk", 0) != 0 || name.back() != '~' || dash == std::string::npos) return name;
    return name.substr(dash + 1, name.size() - dash - 2);
  }

  // A file of count items, each of two lines, as runs of the store make it.
  static std::vector<Store> OldStores(int count) {
    std::vector<Store> stores;
    for (int i = 0; i < count; ++i) {
      std::string key = "Item" + std::to_string(i);
      stores.push_back({key, LinesOf(key, 2)});
    }
    return stores;
  }

  ScratchFolder folder_;
  ScratchFolder texts_;
  FolderFiles after_;
};

TEST_F(PowerCutTest, AStoreCutAnywhereLosesNoOldItemAndLeavesTheNewOneWholeOrNot) {
  for (int count : {0, 1, 1000, int{formats::kMaxCapacity}}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<Store> stores;
    for (int i = 0; i < count; ++i) {
      std::string key = "Item" + std::to_string(i);
      items.emplace_back(key, StringListRecord(LinesOf(key, 2)));
      stores.push_back({key, LinesOf(key, 2)});
    }
    FolderFiles before;
    if (count > 0) before["out.res"] = StoreRun("", stores);
    std::string path = folder_ / "out.res";
    std::vector<std::string> newLines = LinesOf("new", 300);
    // A new file has no name until it is whole and synced: a cut leaves
    // it whole or no file at all, two states.
    std::vector<FolderFiles> states = StatesOf(
        before, [&] { EXPECT_TRUE(StoreItem(path, "Item0", newLines)); }, count == 0 ? 2 : 3);
    // A full file has some hundred states, each a tenth of a second: twelve.
    if (count == formats::kMaxCapacity) states = Spread(states, 12);
    std::string newRecord = StringListRecord(newLines);
    // A full index takes no new key: there the next run stores the last
    // item again, as it was.
    bool full = count == formats::kMaxCapacity;
    std::string probeKey = full ? items.back().first : "Probe";
    std::vector<std::string> probeLines = full ? LinesOf(probeKey, 2) : std::vector<std::string>{"probe"};
    for (std::size_t s = 0; s < states.size(); ++s) {
      Become(states[s]);
      // The next run settles what it finds, and stores its own item.
      ASSERT_TRUE(StoreItem(path, probeKey, probeLines)) << "state " << s;
      std::map<std::string, std::string> found = PartItems(ReadWholeFile(path), 0);
      for (const auto& [key, record] : items) {
        if (key == "Item0" && found[key] == newRecord) continue;
        EXPECT_EQ(HexDump(found[key]), HexDump(record)) << "state " << s << ", " << key;
      }
      if (count == 0 && found.count("Item0") != 0) {
        EXPECT_EQ(found["Item0"], newRecord) << "state " << s;
      }
      std::size_t added = full ? 0 : count == 0 && found.count("Item0") != 0 ? 2 : 1;
      EXPECT_EQ(found.size(), items.size() + added) << "state " << s;
      EXPECT_FALSE(PathExists(path + "-journal")) << "state " << s;
      ExpectReadersTake(path, found.size());
    }
  }
}

// A store that fails part way (its file's last write) is rolled back at
// once; a cut during that rollback must leave the old file too.
TEST_F(PowerCutTest, ARollbackCutAnywhereLeavesTheOldItems) {
  for (int count : {1, 1000, int{formats::kMaxCapacity}}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < count; ++i) {
      std::string key = "Item" + std::to_string(i);
      items.emplace_back(key, StringListRecord(LinesOf(key, 2)));
    }
    // A full index as runs of the store make it.
    FolderFiles before = {
        {"out.res", count == formats::kMaxCapacity ? StoreRun("", OldStores(count)) : OnePart(items)}};
    std::string path = folder_ / "out.res";
    std::vector<FolderFiles> states = StatesOf(before, [&] {
      ASSERT_TRUE(AddFileFault({.Call = FileCall::Sync, .Nth = 1, .PathEnd = "/out.res", .Error = EIO}));
      EXPECT_FALSE(StoreItem(path, "Item0", LinesOf("new", 300)));
    });
    ASSERT_EQ(after_, before);
    // A full index takes no new key: there the next run stores its last
    // item again, as it was; and its states, each a next run and a read of
    // every item, are sampled.
    bool full = count == formats::kMaxCapacity;
    if (full) states = Spread(states, 12);
    std::string probeKey = full ? items.back().first : "Probe";
    std::vector<std::string> probeLines = full ? LinesOf(probeKey, 2) : std::vector<std::string>{"probe"};
    for (std::size_t s = 0; s < states.size(); ++s) {
      Become(states[s]);
      ASSERT_TRUE(StoreItem(path, probeKey, probeLines)) << "state " << s;
      std::map<std::string, std::string> found = PartItems(ReadWholeFile(path), 0);
      for (const auto& [key, record] : items)
        EXPECT_EQ(HexDump(found[key]), HexDump(record)) << "state " << s;
      EXPECT_EQ(found.size(), items.size() + (full ? 0 : 1)) << "state " << s;
      ExpectReadersTake(path, found.size());
    }
  }
}

TEST_F(PowerCutTest, ACompactCutAnywhereLeavesTheOldFileOrTheCompactedOne) {
  for (int count : {1, 1000, int{formats::kMaxCapacity}}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    std::vector<Store> stores;
    for (int i = 0; i < count; ++i) stores.push_back({"Item" + std::to_string(i), LinesOf("old", 2)});
    std::string old = StoreRun(StoreRun("", stores), {{"Item0", LinesOf("replaced", 40)}});
    std::string path = folder_ / "out.res";
    std::vector<FolderFiles> states = StatesOf({{"out.res", old}}, [&] {
      StringWriter err;
      EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
    });
    std::string compacted = after_["out.res"];
    ASSERT_LT(compacted.size(), old.size());
    for (std::size_t s = 0; s < states.size(); ++s) {
      const std::string& now = states[s]["out.res"];
      EXPECT_TRUE(now == old || now == compacted)
          << "state " << s << ": a file of " << now.size() << " bytes";
      Become(states[s]);
      // A full index takes no new key: the next run stores Item0 again.
      if (count == formats::kMaxCapacity) {
        EXPECT_TRUE(StoreItem(path, "Item0", LinesOf("old", 2))) << "state " << s;
      } else {
        EXPECT_TRUE(StoreItem(path, "Probe", {"probe"})) << "state " << s;
      }
      ExpectReadersTake(path, static_cast<std::size_t>(count) + (count == formats::kMaxCapacity ? 0 : 1));
    }
  }
}

// marvek-res add stores all of its items in one journaled store: a cut
// leaves all of them new or all of them as they were, and no other item
// changed.
TEST_F(PowerCutTest, AnAddCutAnywhereStoresAllOfItsItemsOrNone) {
  ASSERT_TRUE(texts_.Made());
  for (int count : {0, 1, 1000}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    FolderFiles before;
    if (count > 0) before["out.res"] = StoreRun("", OldStores(count));
    std::map<std::string, std::string> old = count > 0 ? PartItems(before["out.res"], 0) : decltype(old){};
    ItemList items;
    const std::vector<std::string> added = {"Item0", "NewA", "NewB"};
    for (const std::string& key : added) {
      std::string text = "";
      for (const std::string& line : LinesOf(key + " added", 100)) text += line + "\r\n";
      WriteWholeFile(texts_ / (key + ".txt"), text);
      items.Add(texts_ / (key + ".txt"), key);
    }
    std::string path = folder_ / "out.res";
    std::vector<FolderFiles> states = StatesOf(
        before,
        [&] {
          StringWriter err;
          EXPECT_EQ(AddFromTexts(path, items, {}, err), 0) << err.Text();
        },
        2);
    std::map<std::string, std::string> stored = PartItems(after_["out.res"], 0);
    for (std::size_t s = 0; s < states.size(); ++s) {
      Become(states[s]);
      ASSERT_TRUE(StoreItem(path, "Probe", {"probe"})) << "state " << s;
      std::map<std::string, std::string> found = PartItems(ReadWholeFile(path), 0);
      bool isNew = found.count("NewA") != 0 && found["NewA"] == stored["NewA"];
      for (const std::string& key : added) {
        if (isNew) {
          EXPECT_EQ(HexDump(found[key]), HexDump(stored[key])) << "state " << s << ", " << key;
        } else if (old.count(key) != 0) {
          EXPECT_EQ(HexDump(found[key]), HexDump(old[key])) << "state " << s << ", " << key;
        } else {
          EXPECT_EQ(found.count(key), 0u) << "state " << s << ", " << key;
        }
      }
      for (const auto& [key, record] : old) {
        if (key != "Item0") {
          EXPECT_EQ(HexDump(found[key]), HexDump(record)) << "state " << s << ", " << key;
        }
      }
      EXPECT_FALSE(PathExists(path + "-journal")) << "state " << s;
      ExpectReadersTake(path, found.size());
    }
  }
}

// build, compact and remove each write the file anew and rename it over
// the old one: a cut leaves the old file or the new one, and the next run
// stores into what it finds.
TEST_F(PowerCutTest, ABuildOrARemoveCutAnywhereLeavesTheOldFileOrTheNewOne) {
  ASSERT_TRUE(texts_.Made());
  WriteWholeFile(texts_ / "a.txt", "built line one\r\nbuilt line two\r\n");
  enum class Run { Build, Remove };
  for (Run run : {Run::Build, Run::Remove}) {
    for (int count : {0, 1, 1000, int{formats::kMaxCapacity}}) {
      if (run == Run::Remove && count == 0) continue;                     // nothing to remove from
      if (run == Run::Build && count == formats::kMaxCapacity) continue;  // as any old file
      SCOPED_TRACE((run == Run::Build ? "build over " : "remove from ") + std::to_string(count) + " items");
      FolderFiles before;
      if (count > 0) before["out.res"] = StoreRun("", OldStores(count));
      std::string path = folder_ / "out.res";
      std::vector<FolderFiles> states = StatesOf(
          before,
          [&] {
            StringWriter err;
            if (run == Run::Build) {
              ItemList items;
              for (int i = 0; i < 3; ++i) items.Add(texts_ / "a.txt", "Built" + std::to_string(i));
              EXPECT_EQ(BuildFromTexts(path, items, {}, err), 0) << err.Text();
            } else {
              char first[] = "Item0";
              char* keys[] = {first};
              EXPECT_EQ(RewriteResourceFile(path, KeyList(keys, 1), err), 0) << err.Text();
            }
          },
          2);
      ASSERT_EQ(after_.count("out.res"), 1u);
      for (std::size_t s = 0; s < states.size(); ++s) {
        if (count == 0 && states[s].count("out.res") == 0) continue;  // the file not made yet
        ASSERT_EQ(states[s].count("out.res"), 1u) << "state " << s << ": the name is gone";
        const std::string& now = states[s]["out.res"];
        EXPECT_TRUE((count > 0 && now == before["out.res"]) || now == after_["out.res"])
            << "state " << s << ": a file of " << now.size() << " bytes";
        Become(states[s]);
        // The old full index takes no new key (the store would end the run
        // with failure 214): there the next run stores Item1 again.
        if (count == formats::kMaxCapacity) {
          ASSERT_TRUE(StoreItem(path, "Item1", LinesOf("Item1", 2))) << "state " << s;
        } else {
          ASSERT_TRUE(StoreItem(path, "Probe", {"probe"})) << "state " << s;
        }
        ExpectReadersTake(path, PartItems(ReadWholeFile(path), 0).size());
      }
    }
  }
}

// marvek-dump extract writes each text whole under a new name and renames
// it over the old: after a cut each text is its old bytes, its new bytes
// or (when new) absent, or whole under its hidden name, and the next
// extract writes them all again and leaves no hidden file.
class ExtractPowerCutTest : public PowerCutTest {
 protected:
  // Every state is checked; the next extract runs in at most reruns of
  // them, spread over the run (each puts every text in place and extracts
  // them all again).
  void CheckCuts(int count, std::size_t reruns) {
    FolderFiles before = {{"out.res", StoreRun("", OldStores(count))},
                          {"Item0.txt", "stale line\r\n"},
                          {"items.list", "stale\tlist\n"}};
    std::string path = folder_ / "out.res";
    std::string folder = folder_.Path();
    auto extract = [&] {
      StringWriter out;
      StringWriter err;
      std::string_view into = folder;
      EXPECT_EQ(RunDumpCommand(DumpCommand::Extract, path, &into, out, err), 0) << err.Text();
    };
    Become(before);
    ClearFileFaults();
    FileCallRecorder recorder;
    recorder.Start();
    extract();
    recorder.Stop();
    after_ = FilesNow();
    ASSERT_EQ(after_.size(), static_cast<std::size_t>(count) + 2);
    ASSERT_NE(after_["Item0.txt"], before["Item0.txt"]);
    // The states to run the next extract in, every stride-th, the stride
    // doubled whenever they grow past twice as many as wanted.
    std::vector<FolderFiles> sample;
    std::size_t stride = 1;
    std::size_t states = 0;
    FolderFiles last;
    FolderFiles firstHidden;  // the first state with a hidden file, run again too
    VisitPowerCutStates(folder, before, recorder.Calls(), [&](const FolderFiles& state) {
      std::size_t s = states++;
      // A thousand texts in each of thousands of states: told up to the
      // first state that is wrong.
      if (HasFailure()) return;
      for (const auto& [name, bytes] : before)
        EXPECT_EQ(state.count(name), 1u) << "state " << s << ": " << name << " is gone";
      for (const auto& [stateName, bytes] : state) {
        // A cut between naming a new text and renaming it over the old
        // one leaves it under its hidden name, whole.
        std::string name = HiddenTarget(stateName);
        ASSERT_EQ(after_.count(name), 1u) << "state " << s << ": " << stateName << " left behind";
        EXPECT_TRUE(bytes == after_[name] || (before.count(name) != 0 && bytes == before[name]))
            << "state " << s << ": " << stateName << " is a mix of " << bytes.size() << " bytes";
      }
      if (s % stride == 0) sample.push_back(state);
      if (sample.size() > 2 * reruns) {
        std::vector<FolderFiles> thinned;
        for (std::size_t k = 0; k < sample.size(); k += 2) thinned.push_back(sample[k]);
        sample = thinned;
        stride *= 2;
      }
      last = state;
      bool hidden = false;
      for (const auto& [stateName, bytes] : state) hidden = hidden || HiddenTarget(stateName) != stateName;
      if (hidden && firstHidden.empty()) firstHidden = state;
    });
    EXPECT_GE(states, 3u);
    // The last state always among them.
    sample = reruns > 2 ? Spread(sample, reruns - 1)
                        : std::vector<FolderFiles>(sample.begin(), sample.begin() + 1);
    sample.push_back(last);
    EXPECT_FALSE(firstHidden.empty()) << "no cut leaves a hidden file";
    if (!firstHidden.empty()) sample.push_back(firstHidden);
    for (std::size_t s = 0; s < sample.size(); ++s) {
      Become(sample[s]);
      extract();
      EXPECT_TRUE(FilesNow() == after_) << "sampled state " << s;
      ExpectReadersTake(path, static_cast<std::size_t>(count));
    }
  }
};

TEST_F(ExtractPowerCutTest, AnExtractCutAnywhereLeavesEachTextOldOrNew) {
  for (int count : {1, 100}) {
    SCOPED_TRACE(std::to_string(count) + " items");
    CheckCuts(count, count == 1 ? 100 : 12);
  }
}

// Each next extract of a thousand texts makes two thousand syncs, some two
// seconds: every one of the two thousand states is checked, and the next
// extract runs in the first, the last and the first with a hidden file.
TEST_F(ExtractPowerCutTest, AnExtractOfAThousandItemsCutAnywhereLeavesEachTextOldOrNew) {
  CheckCuts(1000, 2);
}

TEST_F(PowerCutTest, AStreamFileReplacementCutAnywhereLeavesTheOldFileOrTheNewOne) {
  for (int count : {0, 1, 1000, int{formats::kMaxCapacity}}) {
    SCOPED_TRACE(std::to_string(count) + " lines");
    StringList* oldList = MakeLines(LinesOf("old", count));
    std::string old = RecordOf(oldList);
    delete oldList;
    // A list holds at most kMaxCapacity lines.
    StringList* newList = MakeLines(LinesOf("new", std::min(count + 3, int{formats::kMaxCapacity})));
    std::string replacement = RecordOf(newList);
    delete newList;
    std::string path = folder_ / "out.STR";
    std::vector<FolderFiles> states = StatesOf({{"out.STR", old}}, [&] {
      FileReplacement file;
      ASSERT_TRUE(file.Begin(path.c_str()));
      ASSERT_FALSE(file.InPlace());
      ASSERT_EQ(OsWrite(file.NewHandle(), replacement.data(), replacement.size()),
                static_cast<ssize_t>(replacement.size()));
      ASSERT_TRUE(file.Commit());
    });
    ASSERT_EQ(after_["out.STR"], replacement);
    for (std::size_t s = 0; s < states.size(); ++s) {
      ASSERT_EQ(states[s].count("out.STR"), 1u) << "state " << s << ": the name is gone";
      const std::string& now = states[s]["out.STR"];
      EXPECT_TRUE(now == old || now == replacement)
          << "state " << s << ": a file of " << now.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace marvek::testing
