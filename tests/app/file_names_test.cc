// SPDX-License-Identifier: MIT
// File-name rules: splitting into directory, name and extension parts, the
// default and forced extensions, the extension of a name, folder names, and
// the presence test against real folder entries.
#include "app/file_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/scratch_folder.h"

namespace marvek {
namespace {

// Most tests here are tables: each row holds an input and the expected result, and a loop runs the
// helper on it and adds the input to the failure text so that a broken row can be told apart. Rows
// for SplitPath go through ExpectSplit, while the other tables are checked in place.
// FileIsPresentTest works on the disk instead: it makes real entries in a scratch folder and then
// asks for them by full path, so the entries must be made before the questions are put.
struct SplitCase {
  std::string Name;
  std::string Directory;
  std::string NamePart;
  std::string Extension;
};

// In the rows used here the three expected parts joined give the input back, so a byte lost or
// counted twice at a cut shows up: "A:FILE" is "A:", "FILE" and an empty extension.
void ExpectSplit(const SplitCase& c) {
  PathParts parts = SplitPath(c.Name);
  EXPECT_EQ(std::string(parts.Directory), c.Directory) << c.Name;
  EXPECT_EQ(std::string(parts.Name), c.NamePart) << c.Name;
  EXPECT_EQ(std::string(parts.Extension), c.Extension) << c.Name;
}

TEST(SplitPath, TheRulesOfTheNameParts) {
  // Two dot rules meet in "..": the first dot belongs to the name, the last one starts the
  // extension, so the parts are "." and ".". A lone dot at the end, as in "help.", is an extension
  // of its own and not an empty one.
  const SplitCase cases[] = {
      {"C:\\DOC\\HELP.TXT", "C:\\DOC\\", "HELP", ".TXT"},
      {"A:FILE", "A:", "FILE", ""},
      {"dir.d\\readme", "dir.d\\", "readme", ""},  // a dot in the directory part does not count
      {"a.b.c", "", "a.b", ".c"},                  // the last dot starts the extension
      {"help.de.txt", "", "help.de", ".txt"},
      {"file.text", "", "file", ".text"},  // nothing is cut
      {"verylongname.txt", "", "verylongname", ".txt"},
      {"messages_german.txt", "", "messages_german", ".txt"},
      {"help", "", "help", ""},
      {"help.", "", "help", "."},
      {"", "", "", ""},
      {".profile", "", ".profile", ""},  // a first dot starts no extension
      {".profile.bak", "", ".profile", ".bak"},
      {"..", "", ".", "."},
      {"C:", "C:", "", ""},
      {"dir\\", "dir\\", "", ""},
  };
  for (const SplitCase& c : cases) ExpectSplit(c);
}

TEST(SplitPath, TheSlashSeparatesFoldersBesideBackslashAndColon) {
  // The directory ends behind the last separator of whichever kind. In "x/y\\z:w.q" that is the
  // colon, so "x/y\\z:" is cut off before the dot is looked for.
  const SplitCase cases[] = {
      {"sub/readme", "sub/", "readme", ""},
      {"a.b/c.d/name.ext", "a.b/c.d/", "name", ".ext"},
      {"/abs/path/help.TXT", "/abs/path/", "help", ".TXT"},
      {"x/y\\z:w.q", "x/y\\z:", "w", ".q"},
      {"../up", "../", "up", ""},
      {"outdir/", "outdir/", "", ""},
      {"dir/.profile", "dir/", ".profile", ""},
  };
  for (const SplitCase& c : cases) ExpectSplit(c);
}

TEST(SplitPath, LongNamesAreSplitWhole) {
  // The directory has 402 bytes, the name 341 and the extension 10, so 753 bytes must come through
  // uncut. The name has a dot of its own, which must not be taken for the start of the extension.
  std::string directory = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  std::string name = std::string(300, 'n') + "." + std::string(40, 'n');
  ExpectSplit({directory + name + ".extension", directory, name, ".extension"});
}

TEST(WithExtension, DefaultAndForcedExtensions) {
  struct Case {
    std::string Name;
    std::string Extension;
    ExtensionMode Mode;
    std::string Expected;
  };
  // Default adds the extension only where the name has none, and the lone dot of "help." counts as
  // having one. Forced replaces just the last extension, so "help.de.txt" becomes "help.de.STR",
  // and adds one where there is none, as with ".profile".
  const Case cases[] = {
      {"help", ".TXT", ExtensionMode::Default, "help.TXT"},
      {"help.doc", ".TXT", ExtensionMode::Default, "help.doc"},
      {"help.", ".TXT", ExtensionMode::Default, "help."},
      {"dir\\help.txt", ".STR", ExtensionMode::Forced, "dir\\help.STR"},
      {"abcdefghij", ".TXT", ExtensionMode::Default, "abcdefghij.TXT"},
      {"verylongname", ".TXT", ExtensionMode::Default, "verylongname.TXT"},
      {"verylongname.doc", ".STR", ExtensionMode::Forced, "verylongname.STR"},
      {"messages_german.txt", ".STR", ExtensionMode::Forced, "messages_german.STR"},
      {"messages_french.txt", ".STR", ExtensionMode::Forced, "messages_french.STR"},
      {"help.de.txt", ".STR", ExtensionMode::Forced, "help.de.STR"},
      {"help.TXT", ".STR", ExtensionMode::Forced, "help.STR"},
      {"help.", ".STR", ExtensionMode::Forced, "help.STR"},
      {".profile", ".TXT", ExtensionMode::Default, ".profile.TXT"},
      {".profile", ".STR", ExtensionMode::Forced, ".profile.STR"},
      {"out.resource", ".RES", ExtensionMode::Default, "out.resource"},
      {"sub/readme", ".TXT", ExtensionMode::Default, "sub/readme.TXT"},
      {"a.b/readme", ".TXT", ExtensionMode::Default, "a.b/readme.TXT"},
      {"C:\\DOC\\HELP.TXT", ".STR", ExtensionMode::Forced, "C:\\DOC\\HELP.STR"},
      {"help", ".TEXT", ExtensionMode::Default, "help.TEXT"},  // the extension given is not cut
      {"", ".TXT", ExtensionMode::Default, ".TXT"},
  };
  for (const Case& c : cases) {
    FileName result = WithExtension(c.Name, c.Extension, c.Mode);
    EXPECT_EQ(result.Str(), c.Expected)
        << c.Name << " " << c.Extension << (c.Mode == ExtensionMode::Forced ? " forced" : " default");
    EXPECT_FALSE(result.TooLong()) << c.Name;
  }
}

TEST(WithExtension, NamesUpTo4095BytesAreKeptWholeAndLongerOnesAreMarked) {
  struct Case {
    std::size_t NameLength;  // the argument, "x/" repeated and a name part
    ExtensionMode Mode;
    bool TooLong;
  };
  // The built names hold no dot, so both modes add the four bytes of ".TXT". That is why 4092 is
  // already too long (4096), and why 4095 is too long even when forced (4099).
  const Case cases[] = {
      {80, ExtensionMode::Default, false},   {200, ExtensionMode::Default, false},
      {4091, ExtensionMode::Default, false},  // 4091 and ".TXT" are exactly 4095
      {4092, ExtensionMode::Default, true},  {4095, ExtensionMode::Forced, true},
      {5000, ExtensionMode::Default, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.NameLength);
    // Pairs are added only while at least one byte is left over, so the name part is never empty.
    // A length of 80 gives 39 pairs and "nn"; 4091 gives 2045 pairs and a single "n".
    std::string name;
    while (name.size() + 2 < c.NameLength) name += "x/";
    name += std::string(c.NameLength - name.size(), 'n');
    ASSERT_EQ(name.size(), c.NameLength);
    FileName result = WithExtension(name, ".TXT", c.Mode);
    EXPECT_EQ(result.TooLong(), c.TooLong);
    // The text is compared only when it fits. For a name that is too long, the test asks just for
    // the mark and a length within the capacity.
    if (!c.TooLong) {
      EXPECT_EQ(result.Str(), name + ".TXT");
    }
    EXPECT_LE(result.Length(), kFileNameCapacity);
  }
  // A name with an extension is kept unchanged up to 4095 bytes, and marked
  // beyond.
  std::string kept = std::string(4091, 'k') + ".txt";
  EXPECT_EQ(WithExtension(kept, ".TXT", ExtensionMode::Default).Str(), kept);
  EXPECT_FALSE(WithExtension(kept, ".TXT", ExtensionMode::Default).TooLong());
  // The added "t" makes the extension ".txtt", so the default is still not appended, and the
  // length of 4096 alone sets the mark.
  EXPECT_TRUE(WithExtension(kept + "t", ".TXT", ExtensionMode::Default).TooLong());
}

TEST(ExtensionOf, TheFirstThreeBytesBehindTheLastDot) {
  struct Case {
    std::string Name;
    std::string Expected;
  };
  // A dot counts only inside the name part and not as its first byte, so "x.y\\out" and ".res"
  // give nothing. Letter case is kept: "OUT.Res" gives "Res", which differs from "res" in a plain
  // comparison.
  const Case cases[] = {
      {"out.res", "res"},     {"out.resource", "res"}, {"out", ""},
      {"out.", ""},           {"x.y\\out", ""},        {"x.y/out", ""},
      {"OUT.Res", "Res"},     {"a.b.c", "c"},          {"dir\\help.txt", "txt"},
      {"old.res.bak", "bak"}, {"out.tar.res", "res"},  {".res", ""},
      {"dir/.res", ""},       {"out.re", "re"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.Name).Str(), c.Expected) << c.Name;
}

TEST(NamesAFolder, NothingBehindTheLastSeparator) {
  // The empty name belongs here too, since nothing stands behind a separator or anywhere else.
  for (const char* folder : {"outdir/", "a/b/", "dir\\", "C:", "", "/"}) {
    EXPECT_TRUE(NamesAFolder(folder)) << folder;
  }
  // The name "." is a folder on disk and yet expected to be none here: the answer follows from the
  // text of the name.
  for (const char* file : {"out", "outdir/x", "help.", ".profile", "a/.res", "C:x", "."}) {
    EXPECT_FALSE(NamesAFolder(file)) << file;
  }
}

class FileIsPresentTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return folder_ + "/" + name; }
  void MakeFile(const std::string& name, mode_t mode = 0644) {
    int fd = ::open(At(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    // The mode given to open is reduced by the process's umask, so chmod sets the exact bits. Mode
    // 0444 or 0000 does not hinder the open above, because a new file's mode applies to later
    // opens only.
    ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
  }
  testing::ScratchFolder scratch_;
  // Members are initialized in the order they are declared, so scratch_ must stay above folder_,
  // which takes its path from it.
  const std::string folder_ = scratch_.Path();
};

TEST_F(FileIsPresentTest, EntriesOfEveryKindButFolders) {
  MakeFile("plain.TXT");
  MakeFile(".hidden");
  MakeFile("readonly.TXT", 0444);
  MakeFile("unreadable.TXT", 0000);
  ASSERT_EQ(::mkdir(At("folder.TXT").c_str(), 0755), 0);
  // Opening a FIFO for reading waits for a writer, and there is none here, so a presence test that
  // did so would hang on this entry.
  ASSERT_EQ(::mkfifo(At("fifo.TXT").c_str(), 0644), 0);
  // Link targets are resolved from the link's own folder, so these short names work whatever the
  // current folder is. A link counts as what it leads to: a file is present, a folder or nothing
  // is not.
  ASSERT_EQ(::symlink("plain.TXT", At("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder.TXT", At("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", At("dangling").c_str()), 0);

  struct Case {
    std::string Name;
    bool Present;
  };
  const Case cases[] = {
      {"plain.TXT", true},      {".hidden", true},     {"readonly.TXT", true},
      {"unreadable.TXT", true},  // present; the reader then warns that it cannot open it
      {"fifo.TXT", true},       {"folder.TXT", false}, {"missing.TXT", false},
      {"to-file", true},        {"to-folder", false},  {"dangling", false},
      {"PLAIN.TXT", false},  // names are case-sensitive
      {"plain.TX?", false},  // and taken literally, not as patterns
      {"plain.*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileIsPresent(At(c.Name)), c.Present) << c.Name;
  EXPECT_FALSE(FileIsPresent(""));
}

TEST_F(FileIsPresentTest, LongNamesAreLookedUpWhole) {
  std::string prefix = folder_ + "/";
  std::string name = prefix + std::string(200, 'f');
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(FileIsPresent(name));
  // Neither a shortened nor a lengthened name may find the file, which would show a lookup that
  // cuts its argument.
  EXPECT_FALSE(FileIsPresent(name.substr(0, 79)));
  EXPECT_FALSE(FileIsPresent(name + "tail of a longer name"));
  // Longer than the host takes: never present, even when its first 4095
  // bytes would name a file.
  std::string beyond = prefix;
  while (beyond.size() < kFileNameCapacity) beyond += "./";
  // The "./" steps lengthen the path without leaving the folder. Cut to 3894 bytes, plus a slash
  // and the 200 bytes of the name, it is exactly 4095. The cut may fall behind "." or "/", and the
  // added slash makes a valid path either way.
  beyond.resize(kFileNameCapacity - 200 - 1);
  beyond += "/" + std::string(200, 'f');
  ASSERT_EQ(beyond.size(), kFileNameCapacity);
  EXPECT_TRUE(FileIsPresent(beyond));
  EXPECT_FALSE(FileIsPresent(beyond + "x"));
}

}  // namespace
}  // namespace marvek
