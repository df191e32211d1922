// SPDX-License-Identifier: MIT
// marvek-dump extract: the names made from keys, and end to end, every
// StringList item of a file written as text that marvek compiles back to
// the same record, items that cannot be written told and skipped, the
// source file never changed.
#include "dump/dump_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "support/byte_string.h"
#include "support/case_ignoring_folder.h"
#include "support/cli_runner.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"
#include "support/string_writer.h"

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
      {"two words", "two words.txt"},
      {" blank at the ends ", " blank at the ends .txt"},
      {"", "%.txt"},
      {".", "%2E.txt"},
      {"..", "%2E..txt"},
      {".hidden", "%2Ehidden.txt"},
      {"100%", "100%25.txt"},
      {"%41", "%2541.txt"},
      {"A", "A.txt"},
      {std::string("k\xE9y\x00\x7F", 5), "k%E9y%00%7F.txt"},
      {"*?:\\\"<>|~", "*?:\\\"<>|~.txt"},
      // Valid UTF-8 as it is; what is not, or is a control, escaped.
      {"Hilfe \xE2\x80\x93 \xC3\x9C"
       "bersicht",
       "Hilfe \xE2\x80\x93 \xC3\x9C"
       "bersicht.txt"},
      {"\xF0\x9F\x98\x80 4 bytes", "\xF0\x9F\x98\x80 4 bytes.txt"},
      {".\xC3\x9C", "%2E\xC3\x9C.txt"},
      {"tab\tcr\rlf\n", "tab%09cr%0Dlf%0A.txt"},
      {"c1 \xC2\x85", "c1 %C2%85.txt"},
      {"overlong \xC0\xAF", "overlong %C0%AF.txt"},
      {"surrogate \xED\xA0\x80", "surrogate %ED%A0%80.txt"},
      {"cut \xE2\x80", "cut %E2%80.txt"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF %F4%90%80%80.txt"},
      {"lone continuation \x80", "lone continuation %80.txt"},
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
  EXPECT_EQ(ExtractedFileName("a/b", name, sizeof name), 0u);
}

bool ValidUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(ExtractedFileNameTest, ANameLongerThanAFileSystemTakesIsMadeShortWithAHashOfTheKey) {
  std::string euro;
  for (int i = 0; i < 85; ++i) euro += "\xE2\x82\xAC";  // 255 bytes
  const std::string keys[] = {
      // 251 bytes and ".txt" fill an entry exactly; 252 do not.
      std::string(255, 'A'),
      std::string(254, 'A') + "B",
      std::string(251, 'A'),
      std::string(252, 'A'),
      euro,
      std::string(100, '/'),
      std::string(255, '\xFF'),
      "x" + std::string(250, ' '),
  };
  std::set<std::string> names;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.substr(0, 8) + "... of " + std::to_string(key.size()) + " bytes");
    std::string name = NameOf(key);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(NameOf(key), name) << "the same key, the same name";
    EXPECT_TRUE(ValidUtf8(name)) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    names.insert(name);
    std::string plain;
    bool fits = key.size() + 4 <= 255 && key.find_first_of("/\xFF") == std::string::npos;
    if (fits) {
      EXPECT_EQ(name, key + ".txt") << "a name that fits is not cut";
    } else {
      // The first whole characters of the key, '~' and 16 hex digits.
      ASSERT_GE(name.size(), 21u);
      std::string suffix = name.substr(name.size() - 21, 17);
      EXPECT_EQ(suffix[0], '~') << name;
      EXPECT_EQ(suffix.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << suffix;
      EXPECT_EQ(name.size(), 255u) << "as much of the key as fits is kept";
    }
    if (key == euro) {
      EXPECT_EQ(name.substr(0, 234), euro.substr(0, 234)) << "cut between characters";
    }
    // The hashed form, used where a folder takes the name for an earlier
    // one, differs from the plain one and fits as well.
    char hashed[1024];
    std::size_t length = ExtractedFileName(key, hashed, sizeof hashed, NameForm::WithHash);
    EXPECT_LE(length, 255u);
    EXPECT_TRUE(ValidUtf8(std::string(hashed, length)));
    if (fits) {
      EXPECT_NE(std::string(hashed, length), name);
    }
  }
  EXPECT_EQ(names.size(), std::size(keys)) << "keys that share their first bytes keep names of their own";
  // The same in every run and every version: a list file or a script
  // written against one extract still finds the texts of the next.
  EXPECT_EQ(NameOf(std::string(255, 'A')), std::string(234, 'A') + "~E917FAA2B8DBE286.txt");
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
    EXPECT_EQ(written, Texts().size() + 1) << "each text and the list file";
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
  // A key of 255 bytes is written under a name made short.
  EXPECT_EQ(r.FilesAfter["out/" + NameOf(std::string(255, 'L'))], "long key\r\n");
  // The list names the items written, and only those.
  EXPECT_EQ(r.FilesAfter["out/items.list"], "out/Good.txt\tGood\nout/" + NameOf(std::string(255, 'L')) +
                                                "\t" + std::string(255, 'L') + "\nout/Last.txt\tLast\n");
  const char* messages[] = {
      "marvek-dump: mixed.res: item \"Cr\": cannot be printed as text that compiles back: line 1 holds a CR",
      "marvek-dump: mixed.res: item \"Wide\": cannot be printed as text that compiles back: capacity 20",
      "marvek-dump: mixed.res: item \"Set\": cannot be printed as text that compiles back: it is a "
      "SortedStringCollection",
  };
  for (const char* m : messages)
    EXPECT_NE(r.ErrorOutput.find(m), std::string::npos) << m << "\n" << r.ErrorOutput;
  EXPECT_EQ(std::count(r.ErrorOutput.begin(), r.ErrorOutput.end(), '\n'), 3);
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

TEST(DumpExtractTest, AKeyWhoseNameTheFolderTakesForAnEarlierOneIsWrittenUnderAnotherName) {
  // A symbolic link from Txt.txt to TXT.txt makes the folder take both
  // names for one file, as a folder that ignores case does.
  std::string part = PartOf({{"TXT", StringListRecord({"upper"})}, {"Txt", StringListRecord({"mixed"})}});
  CliResult r = Extract({{"c.res", part}}, "c.res", "out", [](const std::string& dir) {
    ASSERT_EQ(::symlink("TXT.txt", (dir + "/out/Txt.txt").c_str()), 0);
  });
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, "");
  char hashed[300];
  std::string other(hashed, ExtractedFileName("Txt", hashed, sizeof hashed, NameForm::WithHash));
  EXPECT_EQ(r.FilesAfter["out/TXT.txt"], "upper\r\n");
  EXPECT_EQ(r.FilesAfter["out/Txt.txt@"], "TXT.txt");
  EXPECT_EQ(r.FilesAfter["out/" + other], "mixed\r\n");
  EXPECT_EQ(r.FilesAfter["out/items.list"], "out/TXT.txt\tTXT\nout/" + other + "\tTxt\n");
}

// The lines of a list file as (text, key), its escapes read back; a line
// that is not of the form fails the test.
std::vector<std::pair<std::string, std::string>> ReadList(const std::string& list) {
  auto unescape = [](const std::string& field) {
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '\\') {
        bytes += field[i];
        continue;
      }
      char next = i + 1 < field.size() ? field[++i] : '?';
      if (next == '\\') {
        bytes += '\\';
      } else if (next == 't') {
        bytes += '\t';
      } else if (next == 'n') {
        bytes += '\n';
      } else if (next == 'r') {
        bytes += '\r';
      } else if (next == 'x' && i + 2 < field.size()) {
        bytes += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        ADD_FAILURE() << "unknown escape in " << field;
      }
    }
    return bytes;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line ends in LF";
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.find('\t', tab + 1), std::string::npos) << "one TAB a line: " << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    if (tab != std::string::npos)
      pairs.emplace_back(unescape(line.substr(0, tab)), unescape(line.substr(tab + 1)));
    start = end + 1;
  }
  return pairs;
}

// Keys that marvek takes but that no file name can be as they are.
std::vector<std::string> HardKeys() {
  std::string euro;
  for (int i = 0; i < 85; ++i) euro += "\xE2\x82\xAC";
  return {
      std::string(255, 'A'),  // 255 ASCII bytes: with ".txt" past NAME_MAX
      euro,                   // 255 bytes of UTF-8
      "Hilfe \xE2\x80\x93 \xC3\x9C"
      "bersicht",
      "two  blanks ",
      " leading blank",
      "a/b/../c",
      ".hidden",
      "..",
      "k\xE9y",  // no valid UTF-8
      "tab\there\\back\rcr\nlf",
      "100%",
      "Topic",
      "TOPIC",  // differs from the one before only in case
  };
}

// Every key is written, and the list names each text and its key: storing
// each text under its key, as the list says and from the same folder, makes
// the same items again.
TEST(DumpExtractTest, EveryKeyThatMarvekTakesIsWrittenAndTheListBuildsTheItemsBack) {
  std::vector<std::pair<std::string, std::string>> items;
  int n = 0;
  for (const std::string& key : HardKeys())
    items.emplace_back(key, StringListRecord({"item " + std::to_string(n++), "second line"}));
  std::string part = PartOf(items);
  CliResult r = Extract({{"hard.res", part}}, "hard.res", "texts");
  EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, "");
  std::vector<std::pair<std::string, std::string>> list = ReadList(r.FilesAfter["texts/items.list"]);
  ASSERT_EQ(list.size(), items.size());
  std::set<std::string> keys;
  std::map<std::string, std::string> rebuilt;
  for (const auto& [text, key] : list) {
    SCOPED_TRACE(key);
    keys.insert(key);
    ASSERT_EQ(text.rfind("texts/", 0), 0u) << text;
    ASSERT_EQ(r.FilesAfter.count(text), 1u) << "the list names a file that was written: " << text;
    EXPECT_LE(text.size() - 6, 255u);
    // Run from the folder the extract ran in, with the files it left.
    std::map<std::string, std::string> files = r.FilesAfter;
    for (auto it = files.begin(); it != files.end();) it = it->first.back() == '/' ? files.erase(it) : ++it;
    if (!rebuilt.empty()) files["again.res"] = rebuilt["again.res"];
    rebuilt = Marvek(files, {text, "again.res", key});
  }
  EXPECT_EQ(keys.size(), items.size()) << "each key once";
  EXPECT_EQ(PartItems(rebuilt["again.res"], 0), PartItems(part, 0));
}

// A folder that ignores case (support/case_ignoring_folder.h): keys that differ only in
// case are all written, each under a name of its own, and the list leads
// to each one's text.
TEST(DumpExtractTest, KeysThatDifferOnlyInCaseAreAllWrittenInAFolderThatIgnoresCase) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string part = PartOf({{"TXT", StringListRecord({"upper"})},
                             {"Txt", StringListRecord({"mixed"})},
                             {"txt", StringListRecord({"lower"})},
                             {"Other", StringListRecord({"other"})}});
  WriteWholeFile(folder / "c.res", part);
  ASSERT_EQ(::mkdir((folder / "out").c_str(), 0777), 0);
  EnsureTypesRegistered();
  StringWriter err;
  int exitCode = -1;
  std::string listed;
  {
    const std::string file = folder / "c.res";
    const std::string out = folder / "out";
    CheckedFile source(file, err, "marvek-dump");
    ASSERT_TRUE(source.Open()) << err.Text();
    testing::IgnoreNameCase(true);
    exitCode = ExtractItems(source, out);
    testing::IgnoreNameCase(false);
  }
  EXPECT_EQ(exitCode, 0) << err.Text();
  EXPECT_EQ(err.Text(), "");
  // The folder holds each name once, in the one case it keeps.
  std::string names = NamesIn(folder / "out");
  EXPECT_EQ(std::count(names.begin(), names.end(), ' '), 4) << "four texts and the list: " << names;
  std::vector<std::pair<std::string, std::string>> list = ReadList(ReadWholeFile(folder / "out/items.list"));
  const std::map<std::string, std::string> lines = {
      {"TXT", "upper\r\n"}, {"Txt", "mixed\r\n"}, {"txt", "lower\r\n"}, {"Other", "other\r\n"}};
  ASSERT_EQ(list.size(), lines.size());
  for (const auto& [text, key] : list) {
    SCOPED_TRACE(key);
    ASSERT_EQ(lines.count(key), 1u);
    // Looked up as the folder looks names up: by their lower case.
    std::string name = text.substr(text.rfind('/') + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ReadWholeFile(folder / ("out/" + name)), lines.at(key)) << text;
  }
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

// The folder's name at each length the extract checks: a path of the
// folder, "/" and a name ("Apple1.txt" and "items.list", ten bytes each)
// is written up to 4095 bytes and refused one byte past; a folder of 4094
// bytes is looked at (no name fits below it), one of 4095 is refused as
// too long before any look.
TEST(DumpExtractTest, PathsUpTo4095BytesAreWrittenAndOneByteMoreIsRefused) {
  std::map<std::string, std::string> files = {{"one.res", PartOf({{"Apple1", StringListRecord({"x"})}})}};
  auto folderOf = [](std::size_t length) {
    std::string name;
    while (name.size() + 2 + 3 <= length) name += "./";
    if (name.size() + 3 < length) name += "/";
    return name + "out";
  };
  const std::string tooLong = ": File name too long\n";
  struct Case {
    std::size_t FolderLength;
    bool Written;
    std::size_t Lines;              // told on standard error
    std::vector<std::string> Told;  // each among them
  };
  const std::string item = "item \"Apple1\": cannot write a file of its name into \"";
  const std::string folderTooLong = "out\"" + tooLong;
  const std::string list = "cannot write \"items.list\"" + tooLong;
  const Case cases[] = {
      {4084, true, 0, {}},
      {4085, false, 2, {item, folderTooLong, list}},
      {4094, false, 2, {item, folderTooLong, list}},
      {4095, false, 1, {"cannot write into the folder \"", folderTooLong}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FolderLength);
    std::string folder = folderOf(c.FolderLength);
    ASSERT_EQ(folder.size(), c.FolderLength);
    // The folder is made by its short name: the run's own path before the
    // long one would pass what the host takes.
    CliResult r = Extract(files, "one.res", folder,
                          [](const std::string& dir) { ::mkdir((dir + "/out").c_str(), 0777); });
    EXPECT_EQ(r.ExitCode, c.Written ? 0 : 1)
        << r.ErrorOutput.substr(r.ErrorOutput.size() > 300 ? r.ErrorOutput.size() - 300 : 0);
    EXPECT_EQ(r.FilesAfter.count("out/Apple1.txt"), c.Written ? 1u : 0u);
    EXPECT_EQ(r.FilesAfter.count("out/items.list"), c.Written ? 1u : 0u);
    std::size_t lines = 0;
    for (std::size_t at = r.ErrorOutput.find('\n'); at != std::string::npos;
         at = r.ErrorOutput.find('\n', at + 1))
      ++lines;
    EXPECT_EQ(lines, c.Lines);
    for (const std::string& told : c.Told) EXPECT_NE(r.ErrorOutput.find(told), std::string::npos) << told;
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

namespace marvek {
namespace {

// Each text extract writes gets the resource file's permission bits less
// the umask, and never a bit the resource file does not have, also over a
// text that was there with more: a private file's items stay private.
TEST(ExtractedModesTest, NoTextGetsMorePermissionThanTheResourceFileHas) {
  struct Case {
    mode_t resource;
    mode_t umask;
    mode_t existing;  // 0: no text there before
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 022, 0, 0600}, {0640, 022, 0, 0640},    {0644, 022, 0, 0644},    {0644, 077, 0, 0600},
      {0666, 022, 0, 0644}, {0600, 022, 0644, 0600}, {0644, 022, 0600, 0600}, {0755, 022, 0, 0644},
  };
  std::string resource = testing::Marvek({{"a.TXT", "secret\r\n"}}, {"a.TXT", "a.res", "Txt"})["a.res"];
  ASSERT_FALSE(resource.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resource) + " " + std::to_string(c.umask) + " " +
                 std::to_string(c.existing));
    testing::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    testing::WriteWholeFile(folder / "a.res", resource);
    ASSERT_EQ(::chmod((folder / "a.res").c_str(), c.resource), 0);
    ASSERT_EQ(::mkdir((folder / "out").c_str(), 0755), 0);
    if (c.existing != 0) {
      testing::WriteWholeFile(folder / "out/Txt.txt", "old");
      ASSERT_EQ(::chmod((folder / "out/Txt.txt").c_str(), c.existing), 0);
    }
    pid_t child = ::fork();
    if (child == 0) {
      ::umask(c.umask);
      if (::chdir(folder.Path().c_str()) != 0) ::_exit(101);
      ::execl(MARVEK_DUMP_BINARY, MARVEK_DUMP_BINARY, "extract", "a.res", "out", static_cast<char*>(nullptr));
      ::_exit(102);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* text : {"out/Txt.txt", "out/items.list"}) {
      struct stat info {};
      ASSERT_EQ(::stat((folder / text).c_str(), &info), 0) << text;
      mode_t expected = std::string(text) == "out/items.list" ? (c.resource & 0666 & ~c.umask) : c.expected;
      EXPECT_EQ(info.st_mode & 07777, expected) << text << " " << std::oct << (info.st_mode & 07777);
    }
  }
}

}  // namespace
}  // namespace marvek
