// marvek-dump extract: the names made from keys, and end to end, every
// StringList item of a file written as text that marvek compiles back to
// the same record, items that cannot be written told and skipped, the
// source file never changed.
#include "dump/dump_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

std::string NameOf(const std::string& key) {
  char name[1024];
  std::size_t length = ExtractedFileName(key, name, sizeof name);
  return std::string(name, length);
}

TEST(ExtractedFileNameTest, KeysBecomeNamesThatNoOtherKeyGives) {
  struct Case {
    std::string key;
    std::string name;
  };
  const Case cases[] = {
      {"Txt", "Txt.txt"},
      {"TXT", "TXT.txt"},
      {"a-b_c.9", "a-b_c.9.txt"},
      {"a/b", "a%2Fb.txt"},
      {"two words", "two%20words.txt"},
      {"", "%.txt"},
      {".", "%2E.txt"},
      {"..", "%2E..txt"},
      {".hidden", "%2Ehidden.txt"},
      {"100%", "100%25.txt"},
      {"%41", "%2541.txt"},
      {"A", "A.txt"},
      {std::string("k\xE9y\x00\x7F", 5), "k%E9y%00%7F.txt"},
      {"*?:\\\"<>|~", "%2A%3F%3A%5C%22%3C%3E%7C%7E.txt"},
  };
  std::set<std::string> names;
  std::size_t oneByteKeys = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(c.key), c.name) << c.key;
    names.insert(c.name);
    if (c.key.size() == 1) ++oneByteKeys;
  }
  EXPECT_EQ(names.size(), std::size(cases));
  // Every one-byte key has a name of its own.
  for (int b = 0; b < 256; ++b) names.insert(NameOf(std::string(1, static_cast<char>(b))));
  EXPECT_EQ(names.size(), std::size(cases) + 256 - oneByteKeys);
}

TEST(ExtractedFileNameTest, ANameThatDoesNotFitIsRefused) {
  char name[8];
  EXPECT_EQ(ExtractedFileName("abc", name, sizeof name), 7u);
  EXPECT_STREQ(name, "abc.txt");
  EXPECT_EQ(ExtractedFileName("abcd", name, sizeof name), 0u);
  EXPECT_EQ(ExtractedFileName("a b", name, sizeof name), 0u);
}

std::string DumpPath() { return MARVEK_DUMP_BINARY; }

CliResult Extract(const std::map<std::string, std::string>& files, const std::string& file,
                  const std::string& folder = "out", std::function<void(const std::string&)> prepare = {}) {
  CliCase run;
  run.Program = DumpPath();
  run.Args = {"extract", file, folder};
  run.Files = files;
  run.Prepare = [folder, prepare](const std::string& dir) {
    std::string made = dir + "/" + folder;
    ::mkdir(made.c_str(), 0777);
    if (prepare) prepare(dir);
  };
  CliResult result = RunCli(run);
  // The source is only read.
  for (const auto& [path, bytes] : files) {
    if (path.rfind(folder + "/", 0) != 0) {
      EXPECT_EQ(HexDump(result.FilesAfter[path]), HexDump(bytes)) << path;
    }
  }
  return result;
}

// Runs marvek over files; the files after the run.
std::map<std::string, std::string> Marvek(const std::map<std::string, std::string>& files,
                                          const std::vector<std::string>& args) {
  CliCase run;
  run.Args = args;
  run.Files = files;
  CliResult result = RunCli(run);
  EXPECT_EQ(result.ExitCode, 0) << result.Console;
  return result.FilesAfter;
}

struct Text {
  std::string key;
  std::string bytes;
};

std::vector<Text> Texts() {
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "line " + std::to_string(i) + "\r\n";
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  return {
      {"Txt", "Hello"},
      {"txt", "lower case key\r\n"},
      {"TXT", ""},
      {"Doc", "\r\n\r\n\r\nempty lines"},
      {"a/b", "a key with a slash\r\n\tand a tab"},
      {".hidden", high + "\r\n" + std::string("\x00\x01\x7F", 3)},
      {"100%", std::string(255, 'a') + "\r\n" + std::string(300, 'b')},
      {"k\xE9y", "a\nb\r\n\nLF at a line's start\r\n"},
      {"many", many},
      {"cut",
       "kept\r\n\x1a"
       "dropped"},
  };
}

TEST(DumpExtractTest, EveryItemCompilesBackToItsRecord) {
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> records;  // key -> what marvek makes of its text as a stream file
  for (const Text& t : Texts()) {
    std::map<std::string, std::string> in = files;
    in["in.txt"] = t.bytes;
    files = Marvek(in, {"in.txt", "out.res", t.key});
    files.erase("in.txt");
    records[t.key] = Marvek({{"in.txt", t.bytes}}, {"in.txt", "one.str"})["one.str"];
  }
  // Once into an empty folder, once over the files of an earlier run.
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "over earlier files" : "into an empty folder");
    std::map<std::string, std::string> before = files;
    if (again) {
      for (const Text& t : Texts())
        before["out/" + NameOf(t.key)] = "old text, longer than some of the new\r\n";
    }
    CliResult r = Extract(before, "out.res");
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, "");
    EXPECT_EQ(r.Console, "");
    std::size_t written = 0;
    for (const auto& [path, bytes] : r.FilesAfter) {
      if (path.rfind("out/", 0) == 0 && path != "out/") ++written;
    }
    EXPECT_EQ(written, Texts().size());
    for (const Text& t : Texts()) {
      SCOPED_TRACE(t.key);
      std::string text = r.FilesAfter["out/" + NameOf(t.key)];
      std::string compiled = Marvek({{"t.txt", text}}, {"t.txt", "one.str"})["one.str"];
      EXPECT_EQ(HexDump(compiled), HexDump(records[t.key]));
    }
  }
}

TEST(DumpExtractTest, TheListOfAStreamFileIsNamedAfterTheFile) {
  std::map<std::string, std::string> files = Marvek({{"help.txt", "AB\r\nC"}}, {"help.txt", "help.str"});
  files.erase("help.txt");
  CliResult r = Extract(files, "help.str");
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.FilesAfter["out/help.txt"], "AB\r\nC\r\n");
}

// A resource file laid out from records, for items marvek does not make.
std::string PartOf(const std::vector<std::pair<std::string, std::string>>& items) {
  ReferenceResourceFile file;
  file.BeginRun();
  for (const auto& [key, record] : items) file.Store(key, record);
  file.EndRun();
  return file.Bytes();
}

TEST(DumpExtractTest, ItemsThatCannotBeWrittenAreToldAndSkipped) {
  std::string withCr = StringListRecord({"a\rb"});
  std::string wideList = StringListRecord({"x"});
  wideList.replace(4, 2, Le16(20));  // capacity 20 for one line
  std::string sorted =
      Le16(51) + Le16(1) + Le16(8) + Le16(8) + std::string("\x01z", 2) + std::string(1, '\0');
  std::string part = PartOf({{"Good", StringListRecord({"fine"})},
                             {"Cr", withCr},
                             {"Wide", wideList},
                             {"Set", sorted},
                             {std::string(255, 'L'), StringListRecord({"long key"})},
                             {"Last", StringListRecord({"also fine"})}});
  CliResult r = Extract({{"mixed.res", part}}, "mixed.res");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.FilesAfter["out/Good.txt"], "fine\r\n");
  EXPECT_EQ(r.FilesAfter["out/Last.txt"], "also fine\r\n");
  EXPECT_EQ(r.FilesAfter.count("out/Cr.txt"), 0u);
  EXPECT_EQ(r.FilesAfter.count("out/Wide.txt"), 0u);
  EXPECT_EQ(r.FilesAfter.count("out/Set.txt"), 0u);
  const char* messages[] = {
      "marvek-dump: mixed.res: item \"Cr\": cannot be printed as text that compiles back: line 1 holds a CR",
      "marvek-dump: mixed.res: item \"Wide\": cannot be printed as text that compiles back: capacity 20",
      "marvek-dump: mixed.res: item \"Set\": cannot be printed as text that compiles back: it is a "
      "SortedStringCollection",
      "marvek-dump: mixed.res: item \"LLLL",
  };
  for (const char* m : messages)
    EXPECT_NE(r.ErrorOutput.find(m), std::string::npos) << m << "\n" << r.ErrorOutput;
  EXPECT_NE(
      r.ErrorOutput.find("\": cannot write \"out/" + std::string(255, 'L') + ".txt\": File name too long\n"),
      std::string::npos)
      << r.ErrorOutput;
  EXPECT_EQ(std::count(r.ErrorOutput.begin(), r.ErrorOutput.end(), '\n'), 4);
}

TEST(DumpExtractTest, ADamagedItemIsToldAndTheOthersAreWritten) {
  std::string part = PartOf({{"A", StringListRecord({"a"})}, {"B", StringListRecord({"b"})}});
  part[12 + 8] = '\x40';  // A's line claims 64 bytes, running into B's record
  CliResult r = Extract({{"d.res", part}}, "d.res");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.FilesAfter.count("out/A.txt"), 0u);
  EXPECT_EQ(r.FilesAfter["out/B.txt"], "b\r\n");
  EXPECT_NE(r.ErrorOutput.find("marvek-dump: d.res: item \"A\": damaged"), std::string::npos)
      << r.ErrorOutput;
  EXPECT_EQ(std::count(r.ErrorOutput.begin(), r.ErrorOutput.end(), '\n'), 1) << r.ErrorOutput;
}

TEST(DumpExtractTest, TwoKeysThatTheFolderTakesForOneNameAreNotWrittenOverEachOther) {
  // A folder that ignores case maps Txt.txt and TXT.txt to one file; a
  // symbolic link from one name to the other does the same here.
  std::string part = PartOf({{"TXT", StringListRecord({"upper"})}, {"Txt", StringListRecord({"mixed"})}});
  CliResult r = Extract({{"c.res", part}}, "c.res", "out", [](const std::string& dir) {
    ASSERT_EQ(::symlink("TXT.txt", (dir + "/out/Txt.txt").c_str()), 0);
  });
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.FilesAfter["out/TXT.txt"], "upper\r\n");
  EXPECT_EQ(r.FilesAfter["out/Txt.txt@"], "TXT.txt");
  EXPECT_NE(
      r.ErrorOutput.find("item \"Txt\": not written: the folder takes its name for that of an earlier item"),
      std::string::npos)
      << r.ErrorOutput;
}

TEST(DumpExtractTest, TheFileBeingReadIsNeverWrittenOver) {
  // A resource file k.txt with an item "k", and a stream file notes.txt,
  // each extracted into its own folder: the name made is the file's own.
  std::string part = PartOf({{"k", StringListRecord({"k"})}, {"other", StringListRecord({"o"})}});
  std::string list = StringListRecord({"a note"});
  for (const auto& [file, bytes] : std::map<std::string, std::string>{{"k.txt", part}, {"notes.txt", list}}) {
    SCOPED_TRACE(file);
    CliCase run;
    run.Program = DumpPath();
    run.Args = {"extract", file, "."};
    run.Files = {{file, bytes}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(HexDump(r.FilesAfter[file]), HexDump(bytes));
    EXPECT_NE(r.ErrorOutput.find("not written: it would replace the file being read, \"./" + file + "\""),
              std::string::npos)
        << r.ErrorOutput;
    if (file == "k.txt") {
      EXPECT_EQ(r.FilesAfter["other.txt"], "o\r\n");
    }
  }
}

TEST(DumpExtractTest, WrongFoldersAndFilesExitWithOneAndWrongUsageWithTwo) {
  std::map<std::string, std::string> files = {{"one.res", PartOf({{"Txt", StringListRecord({"x"})}})},
                                              {"plain", "not a folder"}};
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"extract", "one.res", "missing"},
       1,
       "marvek-dump: one.res: cannot write into the folder \"missing\": No such file or directory\n"},
      {{"extract", "one.res", "plain"},
       1,
       "marvek-dump: one.res: cannot write into \"plain\": Not a directory\n"},
      {{"extract", "missing.res", "out"},
       1,
       "marvek-dump: missing.res: cannot be opened: No such file or directory\n"},
      {{"extract", "plain", "out"}, 1, "marvek-dump: plain: not a resource or stream file"},
      {{"extract", "one.res"}, 2, "marvek-dump: extract takes a file and a folder\n"},
      {{"extract", "one.res", "out", "more"}, 2, "marvek-dump: too many arguments\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CliCase run;
    run.Program = DumpPath();
    run.Args = c.args;
    run.Files = files;
    run.Prepare = [](const std::string& dir) { ::mkdir((dir + "/out").c_str(), 0777); };
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.ErrorOutput.rfind(c.message, 0), 0u) << r.ErrorOutput;
    EXPECT_EQ(r.FilesAfter.count("out/Txt.txt"), 0u);
    EXPECT_EQ(r.Console, "");
  }
}

}  // namespace
}  // namespace marvek::testing
