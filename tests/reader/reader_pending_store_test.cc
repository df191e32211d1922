// SPDX-License-Identifier: MIT
// A file opened by path beside the rollback journal of a store that did not
// finish reads as the rollback will leave it: the items before that store,
// without a byte written. A torn or damaged journal, or one not to be
// trusted, leaves the file read as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "marvek/marvek.hpp"
#include "support/scratch_folder.h"
#include "support/stopped_store.h"

namespace marvek::testing {
namespace {

std::vector<std::string> LinesOf(const std::string& key, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(key + " line " + std::to_string(i));
  return lines;
}

// What the library reads by path: the code of the open, then every key and
// its lines (or the code that refused the item).
std::string ReadByPath(const std::string& path) {
  marvek_file* file = nullptr;
  marvek_error error;
  marvek_code code = marvek_open_path(path.c_str(), &file, &error);
  std::string seen = marvek_code_name(code);
  if (code != MARVEK_OK) return seen + ": " + error.message;
  for (std::size_t i = 0; i < marvek_item_count(file); ++i) {
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    marvek_item_key(file, i, &key, &length);
    seen += "\n" + std::string(reinterpret_cast<const char*>(key), length) + ":";
    marvek_item* item = nullptr;
    code = marvek_load_list(file, i, &item, &error);
    if (code != MARVEK_OK) {
      seen += std::string(" ") + marvek_code_name(code);
      continue;
    }
    for (std::size_t l = 0; l < marvek_list_count(item); ++l) {
      const std::uint8_t* line = nullptr;
      marvek_list_line(item, l, &line, &length);
      seen += " " + std::string(reinterpret_cast<const char*>(line), length);
    }
    marvek_item_free(item);
  }
  marvek_close(file);
  return seen;
}

class ReaderPendingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    path_ = folder_ / "out.res";
    journal_ = path_ + "-journal";
    for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(StoreLines(path_, key, LinesOf(key, 4)));
    old_ = ReadWholeFile(path_);
    WriteWholeFile(folder_ / "old.res", old_);
    writes_ = WritesOfStore(path_, "B", LinesOf("big", 300));
    ASSERT_GE(writes_, 3);  // the journal, the records with index and trailer, the header
  }
  // Stops the store at write at; false when that left the file untouched.
  bool Stop(long at) {
    ::unlink(journal_.c_str());
    WriteWholeFile(path_, old_);
    EXPECT_TRUE(StoreStoppedAt(path_, "B", LinesOf("big", 300), at));
    return ReadWholeFile(path_) != old_ && PathExists(journal_);
  }
  // The file as it is, read beside no journal.
  std::string AsItIs() {
    WriteWholeFile(folder_ / "copy.res", ReadWholeFile(path_));
    return ReadByPath(folder_ / "copy.res");
  }

  ScratchFolder folder_;
  std::string path_;
  std::string journal_;
  std::string old_;
  long writes_ = 0;
};

TEST_F(ReaderPendingStoreTest, APendingStoreReadsAsTheItemsBeforeItAndNothingIsWritten) {
  std::string before = ReadByPath(folder_ / "old.res");
  ASSERT_EQ(before.rfind("MARVEK_OK\nA: A line 0", 0), 0u) << before;
  int pending = 0;
  for (long at = 1; at <= writes_; ++at) {
    if (!Stop(at)) continue;
    ++pending;
    std::string file = ReadWholeFile(path_);
    std::string journal = ReadWholeFile(journal_);
    EXPECT_EQ(ReadByPath(path_), before) << "write " << at << " of " << writes_;
    auto opened = File::Open(path_);
    ASSERT_TRUE(opened.ok()) << "write " << at;
    EXPECT_EQ(opened->ItemCount(), 3u);
    EXPECT_EQ(ReadWholeFile(path_), file);
    EXPECT_EQ(ReadWholeFile(journal_), journal);
  }
  // The store's own writes into the file are two, record, index and trailer
  // in one and the header in the last: a stop before the header's leaves it
  // pending.
  EXPECT_GE(pending, 1);
}

// The journal lies beside the file a link leads to, whatever way the path
// names it: by a link to the file (no journal beside the link), through a
// link to its folder, or by a name relative to the working folder.
TEST_F(ReaderPendingStoreTest, APendingStoreIsFoundByEveryPathToTheFile) {
  std::string before = ReadByPath(folder_ / "old.res");
  ASSERT_TRUE(Stop(writes_));
  ScratchFolder other;
  ASSERT_TRUE(other.Made());
  ASSERT_EQ(::symlink(path_.c_str(), (other / "link.res").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.Path().c_str(), (other / "folder").c_str()), 0);
  EXPECT_EQ(ReadByPath(other / "link.res"), before) << "a link to the file";
  EXPECT_EQ(ReadByPath(other / "folder/out.res"), before) << "a link to its folder";
  char* was = ::getcwd(nullptr, 0);
  ASSERT_NE(was, nullptr);
  ASSERT_EQ(::chdir(folder_.Path().c_str()), 0);
  std::string relative = ReadByPath("out.res");
  EXPECT_EQ(::chdir(was), 0);
  std::free(was);
  EXPECT_EQ(relative, before) << "a name in the working folder";
}

TEST_F(ReaderPendingStoreTest, ATornOrDamagedJournalLeavesTheFileReadAsItIs) {
  ASSERT_TRUE(Stop(writes_));  // the record over the old index, the old header
  std::string journal = ReadWholeFile(journal_);
  std::string asItIs = AsItIs();
  ASSERT_NE(asItIs, ReadByPath(folder_ / "old.res"));
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  std::string flipped = journal;
  // A saved byte of the old index (behind the head, the header's region of
  // 12 old and 12 new bytes and the index's region head), where the file
  // now holds the new record: only the checksum tells it is wrong.
  flipped[28 + 24 + 12 + 12 + 24 + 1] ^= 0x01;
  std::vector<Case> cases = {{"cut short by one byte", journal.substr(0, journal.size() - 1)},
                             {"cut inside its head", journal.substr(0, 20)},
                             {"a saved byte changed", flipped}};
  for (const Case& c : cases) {
    WriteWholeFile(journal_, c.Bytes);
    EXPECT_EQ(ReadByPath(path_), asItIs) << c.Name;
  }
  // A sound journal that others may write is no journal to go by.
  WriteWholeFile(journal_, journal);
  ASSERT_NE(ReadByPath(path_), asItIs);
  ASSERT_EQ(::chmod(journal_.c_str(), 0666), 0);
  EXPECT_EQ(ReadByPath(path_), asItIs);
}

}  // namespace
}  // namespace marvek::testing
