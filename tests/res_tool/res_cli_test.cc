// SPDX-License-Identifier: MIT
// marvek-res end to end, run as a user runs it: files made by many runs of
// marvek compact to exactly the file that marvek builds fresh by storing the
// same items in index order; remove takes items out or, for a missing key,
// changes nothing; links and permissions stay; damaged files and wrong usage
// are refused with the file untouched; and the rewrite waits for a lock
// held on the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files/file_lock.h"
#include "resources/resource_file.h"
#include "support/cli_runner.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

std::string ResPath() { return MARVEK_RES_BINARY; }

// Every call starts from the files passed in, so a test can hand one map to many runs and compare
// FilesAfter with it to show that nothing changed.
CliResult Res(const std::vector<std::string>& args, const Files& files) {
  CliCase run;
  run.Program = ResPath();
  run.Args = args;
  run.Files = files;
  return RunCli(run);
}

// The file that storing the items one by one, in this order, gives.
std::string Compacted(const std::vector<Store>& inIndexOrder) {
  // The map puts the keys in byte order, which is the index order, so callers may list the items
  // in any order. Of two items with the same key it would keep the first, so each key may be given
  // once.
  std::map<std::string, LineList> sorted(inIndexOrder.begin(), inIndexOrder.end());
  std::string bytes;
  // Each item gets a run of its own on the bytes the last run gave, so the records lie in the file
  // in key order with no replaced one between them.
  for (const auto& item : sorted) bytes = StoreRun(bytes, {item});
  return bytes;
}

// A run of marvek-res in a folder the test keeps, to look at it afterwards.
CliCase InFolder(const ScratchFolder& folder, const std::vector<std::string>& args) {
  CliCase run;
  run.Program = ResPath();
  run.Args = args;
  run.InFolder = folder.Path();
  return run;
}

// One run of marvek storing text under key into out.res among files.
Files MarvekStore(Files files, const std::string& text, const std::string& key) {
  // The text goes in beside the resource file and is taken out again below, so the returned map
  // can be fed straight into the next store or compared whole.
  files["in.txt"] = text;
  CliCase run;
  run.Args = {"in.txt", "out.res", key};
  run.Files = files;
  CliResult result = RunCli(run);
  // A fatal assertion returns without a value and so can't be used in a function that returns one;
  // a failed store is noted here and the test goes on.
  EXPECT_EQ(result.ExitCode, 0) << result.Console;
  Files after = result.FilesAfter;
  after.erase("in.txt");
  return after;
}

std::string NumberedText(const std::string& stem, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += stem + std::to_string(i) + "\r\n";
  return text;
}

// An executable image of size bytes whose header gives that size.
std::string Image(int size) {
  // The header gives the size as the bytes in the last 512-byte page and the number of pages, low
  // byte first. For 2000 bytes that is 464 (0xD0, 0x01) and 4 pages: 3 * 512 + 464 = 2000. A
  // multiple of 512 gives 0 and the exact page count. The high byte of the page count is fixed at
  // 0, so size may be at most 255 pages, and it must be at least 26 to hold the word set at 0x18.
  std::string image(static_cast<std::size_t>(size), 'x');
  image.replace(0, 6,
                std::string{'M', 'Z', static_cast<char>(size % 512), static_cast<char>(size % 512 >> 8),
                            static_cast<char>((size + 511) / 512), 0});
  image.replace(0x18, 2, std::string(2, '\0'));
  return image;
}

// The stores run in the order listed and a key may come up more than once; its last text is the
// one that counts. The prefix is what stands in the file ahead of the resource part, empty when
// the part starts the file.
struct History {
  const char* what;
  std::string prefix;
  std::vector<std::pair<std::string, std::string>> stores;  // key, text
};

std::vector<History> Histories() {
  std::vector<std::pair<std::string, std::string>> recompiles;
  std::string large = NumberedText("a line of a large text, recompiled every day, number ", 3000);
  // The twenty versions differ only in their closing "build" line, so all of the records but the
  // last are large and replaced.
  for (int i = 0; i < 20; ++i) recompiles.push_back({"Txt", large + "build " + std::to_string(i)});
  std::vector<std::pair<std::string, std::string>> mixed;
  // Fourteen stores of eleven different keys: "Txt", "Doc" and "help" come twice, and "txt" is a
  // key apart from "Txt". The order is far from the index order, so compacting has to move records
  // as well as drop them.
  const char* keys[] = {"help", "Txt", "Doc", "txt", "Index", "Txt", "help",
                        "z",    "A",   "Doc", "b",   "c",     "d",   "e"};
  int n = 0;
  // Each text is three lines longer than the one before, from 5 lines to 44, so a replacement
  // never has the size of what it replaces: "Txt" has 8 lines at first and 20 the second time.
  for (const char* key : keys)
    mixed.push_back({key, NumberedText(std::string(key) + " version ", 5 + n++ * 3)});
  return {
      {"one large item recompiled 20 times", "", recompiles},
      {"new keys and replacements", "", mixed},
      {"behind an executable image", Image(2000), mixed},
  };
}

TEST(ResCliTest, CompactEqualsTheFileThatFreshStoresInIndexOrderGive) {
  for (const History& h : Histories()) {
    SCOPED_TRACE(h.what);
    Files files;
    if (!h.prefix.empty()) files["out.res"] = h.prefix;
    // Keeps the last text of each key, and being sorted by key it also gives the order in which
    // the fresh file must be stored.
    std::map<std::string, std::string> last;
    for (const auto& [key, text] : h.stores) {
      files = MarvekStore(files, text, key);
      last[key] = text;
    }
    std::string before = files["out.res"];

    CliResult r = Res({"compact", "out.res"}, files);
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, "");
    EXPECT_EQ(r.Console, "");
    // A hidden new file or a journal left behind would show up here as a second name.
    ASSERT_EQ(r.FilesAfter.size(), 1u) << "nothing but the file is left";
    std::string compacted = r.FilesAfter["out.res"];

    // The expected file comes from marvek itself and not from a layout written down in the test,
    // with the same prefix in front when there is one.
    Files fresh;
    if (!h.prefix.empty()) fresh["out.res"] = h.prefix;
    for (const auto& [key, text] : last) fresh = MarvekStore(fresh, text, key);
    EXPECT_EQ(HexDump(compacted), HexDump(fresh["out.res"]));

    // The part starts right behind the prefix, and the entries and records of both files are
    // looked up from there.
    std::size_t base = h.prefix.size();
    PartEntries old = EntriesOf(before, base);
    PartEntries now = EntriesOf(compacted, base);
    ASSERT_EQ(old.size(), now.size());
    // The bytes of a part without items: a 12-byte header, 7 bytes of index and an 8-byte trailer.
    // Each item then adds its record, and an index entry of 9 bytes plus its key, so "Txt" costs
    // 12 bytes beyond its record. An exact match of the sum leaves no room for a gap between
    // records.
    long long expectedSize = static_cast<long long>(base) + 12 + 7 + 8;
    for (const auto& [key, entry] : old) {
      // Were a key lost, now[key] would make an empty entry for it, and the comparison would
      // report that key instead of stopping the test.
      EXPECT_EQ(HexDump(RecordOf(compacted, base, now[key])), HexDump(RecordOf(before, base, entry))) << key;
      expectedSize += entry.second + 9 + static_cast<long long>(key.size());
    }
    EXPECT_EQ(static_cast<long long>(compacted.size()), expectedSize);
    // Holds because each history replaces at least one item, so the old file carries records that
    // no entry points to.
    EXPECT_LT(compacted.size(), before.size());

    // marvek-dump reads the compacted file as any other.
    CliCase dump;
    dump.Program = MARVEK_DUMP_BINARY;
    dump.Args = {"list", "out.res"};
    dump.Files = {{"out.res", compacted}};
    CliResult listed = RunCli(dump);
    EXPECT_EQ(listed.ExitCode, 0) << listed.ErrorOutput;
    // Without the plural ending the text fits both "1 item" of the first history and "11 items" of
    // the others.
    EXPECT_NE(listed.Console.find(std::to_string(last.size()) + " item"), std::string::npos)
        << listed.Console;

    // A store after the compaction gives the same bytes in both.
    Files next = MarvekStore({{"out.res", compacted}}, "one more\r\n", "New");
    // Equal bytes now could still hide a difference in how the next store treats the file; storing
    // the same item into both rules that out.
    Files nextFresh = MarvekStore(fresh, "one more\r\n", "New");
    EXPECT_EQ(HexDump(next["out.res"]), HexDump(nextFresh["out.res"]));
  }
}

TEST(ResCliTest, RemoveTakesItemsOutAndAMissingKeyChangesNothing) {
  Files files;
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Doc", "doc\r\n"}, {"Txt", "txt\r\n"}, {"help", "help\r\n"}, {"z z", "blank in the key\r\n"}};
  for (const auto& [key, text] : items) files = MarvekStore(files, text, key);
  // Leaves a replaced record of Txt in the file, so a remove that only dropped index entries would
  // not match the fresh file below.
  files = MarvekStore(files, "txt again\r\n", "Txt");

  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, std::string>> kept;
  };
  // The kept items are listed in index order, since they are stored one by one in that order to
  // make the expected file. The second case names its keys out of order on the command line.
  const Case cases[] = {
      {"one key", {"help"}, {{"Doc", "doc\r\n"}, {"Txt", "txt again\r\n"}, {"z z", "blank in the key\r\n"}}},
      {"several keys", {"z z", "Doc"}, {{"Txt", "txt again\r\n"}, {"help", "help\r\n"}}},
      {"every key", {"Doc", "Txt", "help", "z z"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"remove", "out.res"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    CliResult r = Res(args, files);
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, "");
    Files fresh;
    for (const auto& [key, text] : c.kept) fresh = MarvekStore(fresh, text, key);
    // With nothing kept no store has run, so the expected bytes are written out by hand. The
    // length 27 has to be given: the literal holds zero bytes, and without a length the string
    // would end at the first of them.
    if (c.kept.empty()) {
      // An empty part: header, an index of no entries, trailer.
      fresh["out.res"] = std::string("FBPR\x13\0\0\0\x0C\0\0\0\0\0\0\0\x08\0\0FBBL\x1B\0\0\0", 27);
    }
    EXPECT_EQ(HexDump(r.FilesAfter["out.res"]), HexDump(fresh["out.res"]));
    if (c.kept.empty()) {
      // A store into the emptied file gives what a store into a new file does.
      EXPECT_EQ(HexDump(MarvekStore(r.FilesAfter, "x\r\n", "Txt")["out.res"]),
                HexDump(MarvekStore({}, "x\r\n", "Txt")["out.res"]));
    }
  }

  // One missing key stops the whole removal: Txt is there and named first, yet it stays. Every
  // missing key gets its own message, and "txt" is not taken for "Txt".
  CliResult missing = Res({"remove", "out.res", "Txt", "txt", "Nope"}, files);
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.ErrorOutput,
            "marvek-res: out.res: no item \"txt\" in the resource part (4 items: \"Doc\", \"Txt\", \"help\", "
            "\"z z\")\n"
            "marvek-res: out.res: no item \"Nope\" in the resource part (4 items: \"Doc\", \"Txt\", "
            "\"help\", \"z z\")\n");
  EXPECT_EQ(missing.FilesAfter, files);
}

TEST(ResCliTest, ALinkStaysALinkAndPermissionsStay) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  // The second store replaces the first, so the compaction has something to drop and really
  // rewrites the file.
  Files files = MarvekStore(MarvekStore({}, "a\r\n", "Txt"), "b\r\n", "Txt");
  ::mkdir((folder / "real").c_str(), 0755);
  WriteWholeFile(folder / "real/out.res", files["out.res"]);
  ::chmod((folder / "real/out.res").c_str(), 0640);
  ASSERT_EQ(::symlink("real/out.res", (folder / "link.res").c_str()), 0);
  CliResult r = RunCli(InFolder(folder, {"compact", "link.res"}));
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  // The result lists a link under its name with "@" added and its target as the content. A new
  // file renamed over the link's own name would show up as a plain "link.res" instead.
  EXPECT_EQ(r.FilesAfter["link.res@"], "real/out.res");
  EXPECT_EQ(HexDump(r.FilesAfter["real/out.res"]), HexDump(MarvekStore({}, "b\r\n", "Txt")["out.res"]));
  EXPECT_EQ(r.FilesAfter.size(), 3u) << "the link, the folder and the file";
  struct stat info {};
  ASSERT_EQ(::stat((folder / "real/out.res").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ResCliTest, AFileThatIsCompactAlreadyIsNotTouched) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  // Stored in index order: compact as it is.
  std::string compact = MarvekStore(MarvekStore({}, "b\r\n", "Doc"), "a\r\n", "Txt")["out.res"];
  WriteWholeFile(folder / "out.res", compact);
  // A time far in the past for both access and modification, so that any write during the run
  // would move the modification time visibly.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "out.res").c_str(), old, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat((folder / "out.res").c_str(), &before), 0);
  CliResult r = RunCli(InFolder(folder, {"compact", "out.res"}));
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, "");
  EXPECT_EQ(r.FilesAfter, (Files{{"out.res", compact}}));
  struct stat after {};
  ASSERT_EQ(::stat((folder / "out.res").c_str(), &after), 0);
  // The two checks cover different ways of touching the file: a new inode would mean it was
  // replaced by a renamed file, a new modification time that it was written in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
}

TEST(ResCliTest, WhatCannotBeCompactedIsRefusedAndLeftAsItWas) {
  // Txt is stored first, so its record lies right behind the 12-byte header, at offset 12. Each
  // record of "Hello" takes 14 bytes, which puts Doc's at 26 and the index at 40, the offsets the
  // messages below name.
  Files files = MarvekStore(MarvekStore({}, "Hello", "Txt"), "Hello", "Doc");
  std::string good = files["out.res"];
  files.erase("out.res");
  files["good.res"] = good;
  // Five bytes into the index, so both records are whole and only the index is cut off.
  files["cut.res"] = good.substr(0, 45);
  std::string badRecord = good;
  // Offset 20 is the ninth byte of Txt's record and holds the length of its line; 0x40 makes it 64
  // where only the 5 bytes of "Hello" follow.
  badRecord[20] = '\x40';  // Txt's line runs past its record
  files["record.res"] = badRecord;
  files["notes.txt"] = "just some text\r\n";
  files["empty.res"] = "";
  files["afolder/inside"] = "x";
  // A real stream file, made by marvek, to show that a well-formed file of the other kind is
  // refused with a message of its own.
  CliCase compile;
  compile.Args = {"in.txt", "list.str"};
  compile.Files = {{"in.txt", "AB\r\nC"}};
  files["list.str"] = RunCli(compile).FilesAfter["list.str"];

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // A file that can't be used ends the run with 1, a wrong command line with 2. Removing Doc from
  // record.res fails over Txt, because the items that are kept have to be read too. The name of
  // 4096 bytes and the key of 256 are each one byte over the limit.
  const Case cases[] = {
      {{"compact", "missing.res"},
       1,
       "marvek-res: missing.res: cannot be opened: No such file or directory\n"},
      {{"compact", "afolder"}, 1, "marvek-res: afolder: cannot be opened: Is a directory\n"},
      {{"compact", "cut.res"},
       1,
       "marvek-res: cut.res: damaged resource part at offset 0: the index at offset 40"},
      {{"compact", "record.res"}, 1, "marvek-res: record.res: item \"Txt\": damaged record at offset 20"},
      {{"remove", "record.res", "Doc"},
       1,
       "marvek-res: record.res: item \"Txt\": damaged record at offset 20"},
      {{"compact", "notes.txt"}, 1, "marvek-res: notes.txt: not a resource or stream file"},
      {{"compact", "empty.res"}, 1, "marvek-res: empty.res: not a resource or stream file: it is empty\n"},
      {{"compact", "list.str"}, 1, "marvek-res: list.str: holds no resource part: it is a stream file"},
      {{"compact", std::string(4096, 'n')}, 1, "cannot be opened: a file name is at most 4095 bytes long\n"},
      {{}, 0, ""},
      {{"compact"}, 2, "marvek-res: no file given\nTry 'marvek-res --help'.\n"},
      {{"compact", "good.res", "Txt"}, 2, "marvek-res: compact takes a file and no key\n"},
      {{"remove", "good.res"}, 2, "marvek-res: remove takes a file and at least one key\n"},
      {{"remove", "good.res", std::string(256, 'k')}, 2, "marvek-res: a key is at most 255 bytes long\n"},
      {{"shrink", "good.res"}, 2, "marvek-res: unknown command: \"shrink\"\n"},
      {{"--version", "x"}, 2, "marvek-res: --version takes no arguments\n"},
      {{"-h", "x"}, 2, "marvek-res: -h takes no arguments\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CliResult r = Res(c.args, files);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    if (c.message.empty()) {
      EXPECT_EQ(r.ErrorOutput, "");
    } else {
      // The messages may be only a part of the output, which is why the start is checked apart:
      // the case with the very long name lists just the end of its message.
      EXPECT_NE(r.ErrorOutput.find(c.message), std::string::npos) << r.ErrorOutput;
      EXPECT_EQ(r.ErrorOutput.rfind("marvek-res: ", 0), 0u) << r.ErrorOutput;
    }
    Files expected = files;
    // The result also lists folders, with a slash at the end and no content; the map given to the
    // run has only the file inside.
    expected["afolder/"] = "";
    EXPECT_EQ(r.FilesAfter, expected);
  }
}

// A relative name of exactly length bytes for leaf in the run's folder:
// "./" steps, one "/" more where the count is odd.
std::string NameOfLength(std::size_t length, const std::string& leaf) {
  std::string name;
  while (name.size() + 2 + leaf.size() <= length) name += "./";
  if (name.size() + leaf.size() < length) name += "/";
  return name + leaf;
}

// Every length a command checks, at the limit and one past it: a FILE or
// a TEXT of 4095 bytes is opened and one of 4096 refused before anything is
// touched; a key of 255 bytes is taken and one of 256 refused.
TEST(ResCliTest, NamesOf4095BytesAndKeysOf255AreTakenAndOneByteMoreIsRefused) {
  const std::string key255(255, 'k');
  const std::string key256(256, 'k');
  // Stored out of index order, so that a compact changes the file.
  Files files = MarvekStore(MarvekStore({}, "Long", key255), "Hello", "Txt");
  files["a.txt"] = "a\r\n";
  const std::string tooLong = "a file name is at most 4095 bytes long\n";
  struct Case {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Error;  // what standard error shows, among the rest
    std::string Made;   // the file the run makes or changes
  };
  const Case cases[] = {
      {{"compact", NameOfLength(4095, "out.res")}, 0, "", "out.res"},
      {{"compact", NameOfLength(4096, "out.res")}, 1, "cannot be opened: " + tooLong, ""},
      {{"remove", NameOfLength(4095, "out.res"), "Txt"}, 0, "", "out.res"},
      {{"remove", NameOfLength(4096, "out.res"), "Txt"}, 1, "cannot be opened: " + tooLong, ""},
      {{"remove", "out.res", key255}, 0, "", "out.res"},
      {{"remove", "out.res", key256}, 2, "a key is at most 255 bytes long\n", ""},
      {{"build", NameOfLength(4095, "new.res"), "a.txt", "K"}, 0, "", "new.res"},
      {{"build", NameOfLength(4096, "new.res"), "a.txt", "K"}, 1, "cannot be written: " + tooLong, ""},
      {{"add", NameOfLength(4095, "out.res"), "a.txt", "K"}, 0, "", "out.res"},
      {{"add", NameOfLength(4096, "out.res"), "a.txt", "K"}, 1, "cannot be opened: " + tooLong, ""},
      {{"build", "new.res", NameOfLength(4095, "a.txt"), "K"}, 0, "", "new.res"},
      {{"build", "new.res", NameOfLength(4096, "a.txt"), "K"},
       2,
       "a TEXT name is at most 4095 bytes long\nTry 'marvek-res --help'.\n",
       ""},
      {{"build", "new.res", "a.txt", key255}, 0, "", "new.res"},
      {{"build", "new.res", "a.txt", key256},
       2,
       "a key is at most 255 bytes long: \"" + key256 + "\"\nTry 'marvek-res --help'.\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + ", " + std::to_string(c.Args[1].size()) + " and " +
                 std::to_string(c.Args.back().size()) + " bytes");
    CliResult r = Res(c.Args, files);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.ErrorOutput;
    if (c.Error.empty()) {
      EXPECT_EQ(r.ErrorOutput, "");
    } else {
      EXPECT_NE(r.ErrorOutput.find(c.Error), std::string::npos) << r.ErrorOutput.substr(0, 300);
    }
    Files expected = files;
    if (!c.Made.empty()) {
      auto old = files.find(c.Made);
      ASSERT_EQ(r.FilesAfter.count(c.Made), 1u);
      EXPECT_NE(r.FilesAfter[c.Made], old == files.end() ? "" : old->second);
      expected[c.Made] = r.FilesAfter[c.Made];
    }
    EXPECT_EQ(r.FilesAfter, expected);
  }
}

TEST(ResCliTest, HelpAndVersionGoToStandardOutput) {
  // -h as marvek takes it; every spelling prints the same text.
  std::string first;
  // The run without arguments comes first and sets the text that the two spellings are compared
  // with.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    CliResult r = Res(args, {});
    if (first.empty()) first = r.Console;
    EXPECT_EQ(r.Console, first);
    EXPECT_EQ(r.ExitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the usage lines.
    EXPECT_EQ(r.Console.rfind("Usage: marvek-res compact FILE\n       marvek-res remove FILE KEY...\n", 0),
              0u)
        << r.Console;
    EXPECT_EQ(r.ErrorOutput, "");
  }
  CliResult v = Res({"--version"}, {});
  EXPECT_EQ(v.ExitCode, 0);
  EXPECT_EQ(v.Console.rfind("marvek-res ", 0), 0u);
  EXPECT_EQ(v.Console.back(), '\n');
}

TEST(ResCliTest, TheRewriteWaitsForALockHeldOnTheFile) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  Files files = MarvekStore(MarvekStore({}, "a\r\n", "Txt"), "b\r\n", "Txt");
  std::string path = folder / "out.res";
  WriteWholeFile(path, files["out.res"]);
  // The lock belongs to this process, so the run has to wait for as long as the test holds it,
  // even though it is only a shared one.
  int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  FileLock lock;
  ASSERT_TRUE(lock.Acquire(held, LockKind::Shared));  // a reader, as marvek-dump is

  CliCase run = InFolder(folder, {"compact", "out.res"});
  bool waited = false;
  std::string whileWaiting;
  run.RecordCalls = true;
  run.WhileRunning = [&](pid_t child) {
    // Waits for the run's own failed attempt at the lock instead of sleeping for a guessed time;
    // the calls must be recorded for this to be seen.
    EXPECT_TRUE(WaitForFileCall(child, "lock ", "= -1"));
    siginfo_t info{};
    // WNOHANG returns at once, and si_pid, zeroed before, stays 0 while the child still runs.
    // WNOWAIT leaves a child that has ended to be reaped by RunCli.
    waited = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    // Read before the lock is let go: the run must not have changed the file while it waited. The
    // release comes last, as the run can't end without it.
    std::ifstream in(path, std::ios::binary);
    whileWaiting.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    lock.Release();
  };
  CliResult r = RunCli(run);
  ::close(held);
  EXPECT_TRUE(waited) << "marvek-res did not wait for the lock";
  EXPECT_EQ(HexDump(whileWaiting), HexDump(files["out.res"]));
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(HexDump(r.FilesAfter["out.res"]), HexDump(MarvekStore({}, "b\r\n", "Txt")["out.res"]));
}

// Starts marvek storing text under key into out.res of folder; its pid.
pid_t StartStore(const std::string& folder, const std::string& key) {
  // The caller has to reap the child, and in.txt must already be in the folder. The folder is
  // changed in the child alone, so the test process keeps its own.
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    // _exit leaves without running the test program's exit handlers or flushing its buffers a
    // second time. The codes 120 and 121 tell a failed set-up from a failed exec.
    if (::chdir(folder.c_str()) != 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(120);
    std::string program = MarvekPath();
    char* args[] = {program.data(), const_cast<char*>("in.txt"), const_cast<char*>("out.res"),
                    const_cast<char*>(key.c_str()), nullptr};
    ::execv(program.c_str(), args);
    ::_exit(121);
  }
  return child;
}

TEST(ResCliTest, AParallelStoreWaitsAndLandsInTheCompactedFile) {
  // Both wait for a reader's lock; once it goes, the compaction and the
  // store run one after the other, in either order, and neither is lost: a
  // store that waited on the old file moves to the compacted one.
  std::vector<Store> items = {{"Doc", {"doc"}}, {"Txt", {"txt 2"}}};
  std::string bytes = StoreRun(StoreRun("", {{"Txt", {"txt 1"}}, {"Doc", {"doc"}}}), {{"Txt", {"txt 2"}}});
  Store added = {"New", {"stored while compacting"}};
  std::vector<Store> all = items;
  all.push_back(added);
  std::string compactThenStore = StoreRun(Compacted(items), {added});
  std::string storeThenCompact = Compacted(all);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    WriteWholeFile(folder / "out.res", bytes);
    WriteWholeFile(folder / "in.txt", "stored while compacting");
    int held = ::open((folder / "out.res").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    FileLock lock;
    ASSERT_TRUE(lock.Acquire(held, LockKind::Shared));
    CliCase run = InFolder(folder, {"compact", "out.res"});
    int storeStatus = -1;
    bool storeWaited = false;
    run.WhileRunning = [&](pid_t compact) {
      // Each is seen asleep in its wait for the lock (the wait itself or a
      // pause between two tries) before the next step: the compaction, then
      // the store; which of them gets the lock first is the kernel's.
      const std::initializer_list<long> waits = {SYS_fcntl, SYS_flock, SYS_nanosleep, SYS_clock_nanosleep};
      EXPECT_TRUE(WaitUntilInSystemCall(compact, waits));
      pid_t store = StartStore(folder.Path(), "New");
      bool asleep = WaitUntilInSystemCall(store, waits);
      siginfo_t info{};
      storeWaited = asleep &&
                    ::waitid(P_PID, static_cast<id_t>(store), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == 0;
      lock.Release();
      ::waitpid(store, &storeStatus, 0);
    };
    CliResult r = RunCli(run);
    ::close(held);
    EXPECT_TRUE(storeWaited) << "the store did not wait for the lock";
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_TRUE(WIFEXITED(storeStatus) && WEXITSTATUS(storeStatus) == 0) << storeStatus;
    std::string now = r.FilesAfter["out.res"];
    EXPECT_TRUE(now == compactThenStore || now == storeThenCompact) << HexDump(now);
  }
}

TEST(ResCliTest, AFileSizeLimitLeavesTheOldFileAsItWas) {
  LineList text;
  // Thirty lines of 20 characters are 600 bytes of text alone, so the compacted file is over even
  // the largest limit of 400.
  for (int i = 0; i < 30; ++i) text.push_back("a line of twenty " + std::to_string(100 + i));
  std::string bytes = StoreRun(StoreRun("", {{"Txt", text}, {"Doc", {"d"}}}), {{"Txt", text}});
  // The limit holds for standard error too: the message is looked at only
  // where it fits.
  for (rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{400}}) {
    SCOPED_TRACE(limit);
    CliCase run;
    run.Program = ResPath();
    run.Args = {"compact", "out.res"};
    run.Files = {{"out.res", bytes}};
    run.Limits = {{RLIMIT_FSIZE, limit}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    // Writing past the limit raises SIGXFSZ, which ends a process by default; the run has to get
    // past it and report the failed write itself.
    EXPECT_EQ(r.TermSignal, 0);
    if (limit == 400) {
      EXPECT_EQ(
          r.ErrorOutput,
          "marvek-res: out.res: cannot be rewritten: a write was cut short: the file system is full or a "
          "file-size limit was reached; the file is unchanged\n");
    }
    // The whole map is compared, so a half-written new file left in the folder fails the test too.
    EXPECT_EQ(r.FilesAfter, (Files{{"out.res", bytes}}));
  }
}

TEST(ResCliTest, AnInterruptWhileWaitingForTheLockEndsTheRunWithTheFileUntouched) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  Files files = MarvekStore(MarvekStore({}, "a\r\n", "Txt"), "b\r\n", "Txt");
  WriteWholeFile(folder / "out.res", files["out.res"]);
  int held = ::open((folder / "out.res").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  FileLock lock;
  ASSERT_TRUE(lock.Acquire(held, LockKind::Shared));
  CliCase run = InFolder(folder, {"compact", "out.res"});
  run.RecordCalls = true;
  run.WhileRunning = [](pid_t child) {
    // The signal goes out only after the attempt at the lock has failed, so it reaches the run
    // while it is waiting and not while it starts.
    EXPECT_TRUE(WaitForFileCall(child, "lock ", "= -1"));
    ::kill(child, SIGINT);
  };
  CliResult r = RunCli(run);
  // Held until the run is over: only the interrupt can have ended the wait.
  lock.Release();
  ::close(held);
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.ErrorOutput, "");
  EXPECT_EQ(r.FilesAfter, files);
}

TEST(ResCliTest, AKillAtAnyMomentLeavesTheOldFileOrTheCompactedOne) {
  // Items this large spread the rewrite over many reads and writes, which gives many moments to
  // stop at.
  LineList large;
  for (int i = 0; i < 16000; ++i)
    large.push_back("line " + std::to_string(i) + " of an item replaced many times");
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes = StoreRun(bytes, {{"A", large}, {"B", large}, {"K" + std::to_string(i), {"k"}}});
  // What is left after eight rounds: one A, one B and the keys K0 to K7, each stored once.
  std::vector<Store> last = {{"A", large}, {"B", large}};
  for (int i = 0; i < 8; ++i) last.push_back({"K" + std::to_string(i), {"k"}});
  std::string compacted = Compacted(last);
  CliCase run;
  run.Program = ResPath();
  run.Args = {"compact", "out.res"};
  run.Files = {{"out.res", bytes}};
  run.RecordCalls = true;
  // A run without faults comes first: it gives the list of file calls to stop at and shows that
  // the compaction reaches the expected bytes.
  CliResult whole = RunCli(run);
  ASSERT_EQ(whole.ExitCode, 0) << whole.ErrorOutput;
  ASSERT_TRUE(whole.FilesAfter["out.res"] == compacted);

  // A stop, as a kill would stop it, before each of the run's file calls
  // but its reads and writes, and before a dozen of those.
  int killedBefore = 0;
  // The positions count from 1, so the call that the stop comes before is at index at - 1.
  for (long at : CallsToStopAt(whole.FileCalls, 12)) {
    SCOPED_TRACE("stopped before " + whole.FileCalls[static_cast<std::size_t>(at - 1)]);
    run.Faults = "stop:any:" + std::to_string(at);
    CliResult r = RunCli(run);
    // SIGKILL can't be caught, so no clean-up of the program's own has run when the folder is
    // looked at.
    EXPECT_EQ(r.TermSignal, SIGKILL);
    std::string now = r.FilesAfter["out.res"];
    EXPECT_TRUE(now == bytes || now == compacted) << "a file of " << now.size() << " bytes";
    if (now == bytes) ++killedBefore;
    // Besides the file, at most the hidden new file of the killed run.
    for (const auto& [path, content] : r.FilesAfter) {
      if (path != "out.res") {
        EXPECT_EQ(path.rfind(".mvk", 0), 0u) << path;
      }
    }
  }
  // Without this the test would pass even if every stop came after the new file was in place.
  EXPECT_GT(killedBefore, 0) << "no kill came before the rename";
}

TEST(ResCliTest, AFullFileSystemLeavesTheOldFileAsItWas) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string mounted = folder / "small";
  ::mkdir(mounted.c_str(), 0755);
  // Mounting needs rights that the tests may not have; without them the test is skipped, not
  // failed.
  if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1024k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Declared after the scratch folder and so destroyed before it: the file system is gone from the
  // folder when that is cleaned up, also when an assertion ends the test early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mounted};
  // Seven stores of an item of about 143 KB fill most of the 1 MB: the
  // compacted file, one record, needs more than is left.
  LineList large;
  for (int i = 0; i < 4000; ++i) large.push_back("line " + std::to_string(i) + " of an item stored 7 times");
  std::string bytes;
  for (int i = 0; i < 7; ++i) bytes = StoreRun(bytes, {{"Txt", large}});
  // The seven records come to about 1,000,000 of the 1,048,576 bytes, which leaves some 48 KB for
  // a compacted file of 143 KB. The bounds keep this true if the text is changed: the old file
  // must fit, and a second copy of one record must not.
  ASSERT_GT(bytes.size(), 950000u);
  ASSERT_LT(bytes.size(), 1040000u);
  WriteWholeFile(mounted + "/out.res", bytes);
  CliCase run;
  run.Program = ResPath();
  run.Args = {"compact", "out.res"};
  run.InFolder = mounted;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  // The host cuts the write that fills the file system short.
  EXPECT_EQ(r.ErrorOutput,
            "marvek-res: out.res: cannot be rewritten: a write was cut short: the file system is full or a "
            "file-size "
            "limit was reached; the file is unchanged\n");
  // The new file that didn't fit must be gone, or it would go on filling the file system.
  ASSERT_EQ(r.FilesAfter.size(), 1u);
  EXPECT_TRUE(r.FilesAfter["out.res"] == bytes) << "the file changed";
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A replaced stream file and a compacted resource file keep every mode bit
// of the old one, set-id and sticky bits included, which a change of owner
// clears and the mode set again after it restores; run by root, and by a
// user who owns the file (uid 65534 when the tests run as root).
TEST(ReplacedModeTest, AStreamFileReplacementAndACompactKeepSetIdAndStickyBits) {
  struct Output {
    const char* Name;
    std::string Program;
    std::vector<std::string> Args;
    std::string File;
    std::string Bytes;
  };
  const std::vector<Output> outputs = {
      {"stream-file replacement",
       MarvekPath(),
       {"help.txt", "out.STR"},
       "out.STR",
       StringListRecord({"old stream bytes"})},
      {"compact",
       ResPath(),
       {"compact", "out.res"},
       "out.res",
       StoreRun(StoreRun("", {{"Txt", {"one"}}, {"Doc", {"doc"}}}), {{"Txt", {"two"}}})},
  };
  std::vector<int> users = {-1};
  if (::geteuid() == 0) users.push_back(65534);
  for (const Output& output : outputs) {
    for (int user : users) {
      for (mode_t mode : {06755, 01777, 02750, 0604}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        SCOPED_TRACE(std::string(output.Name) + (user < 0 ? " as the tests' user" : " as uid 65534") +
                     ", mode " + octal);
        ScratchFolder folder;
        ASSERT_TRUE(folder.Made());
        ::chmod(folder.Path().c_str(), 0777);
        std::string path = folder / output.File;
        WriteWholeFile(folder / "help.txt", "Hello\r\n");
        WriteWholeFile(path, output.Bytes);
        if (user >= 0) {
          ASSERT_EQ(::chown(path.c_str(), user, user), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(before.st_mode & 07777, mode);
        CliCase run;
        run.Program = output.Program;
        run.Args = output.Args;
        run.InFolder = folder.Path();
        run.RunAsUid = user;
        CliResult r = RunCli(run);
        ASSERT_EQ(r.ExitCode, 0) << r.Console << r.ErrorOutput;
        ASSERT_NE(ReadWholeFile(path), output.Bytes) << "the file was replaced";
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not written in place";
      }
    }
  }
}

}  // namespace
}  // namespace marvek::testing
