// File-name rules: splitting into directory, name and extension parts, the
// default and forced extensions, the extension of a name, and the presence
// test against real folder entries.
#include "app/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace marvek {
namespace {

struct SplitCase {
  std::string Name;
  std::string Directory;
  std::string NamePart;
  std::string Extension;
};

void ExpectSplit(const SplitCase& c) {
  PathParts parts = SplitPath(c.Name);
  EXPECT_EQ(parts.Directory.Str(), c.Directory) << c.Name;
  EXPECT_EQ(parts.Name.Str(), c.NamePart) << c.Name;
  EXPECT_EQ(parts.Extension.Str(), c.Extension) << c.Name;
}

TEST(SplitPath, TheRulesOfTheNameParts) {
  const SplitCase cases[] = {
      {"C:\\DOC\\HELP.TXT", "C:\\DOC\\", "HELP", ".TXT"},
      {"A:FILE", "A:", "FILE", ""},
      {"dir.d\\readme", "dir.d\\", "readme", ""},  // a dot in the directory part does not count
      {"a.b.c", "", "a", ".b.c"},
      {"file.text", "", "file", ".tex"},
      {"verylongname.txt", "", "verylong", ".txt"},
      {"help", "", "help", ""},
      {"help.", "", "help", "."},
      {"", "", "", ""},
      {".hidden", "", "", ".hid"},
      {"C:", "C:", "", ""},
      {"dir\\", "dir\\", "", ""},
  };
  for (const SplitCase& c : cases) ExpectSplit(c);
}

TEST(SplitPath, TheSlashSeparatesFoldersBesideBackslashAndColon) {
  const SplitCase cases[] = {
      {"sub/readme", "sub/", "readme", ""},
      {"a.b/c.d/name.ext", "a.b/c.d/", "name", ".ext"},
      {"/abs/path/help.TXT", "/abs/path/", "help", ".TXT"},
      {"x/y\\z:w.q", "x/y\\z:", "w", ".q"},
      {"../up", "../", "up", ""},
  };
  for (const SplitCase& c : cases) ExpectSplit(c);
}

TEST(SplitPath, EachPartIsCutWithoutMovingBytesIntoTheNext) {
  // A directory part of 70 bytes keeps 67; the name part still starts
  // behind the real separator.
  std::string directory = std::string(69, 'd') + "/";
  ExpectSplit({directory + "name.e", directory.substr(0, 67), "name", ".e"});
  // A name part of 12 bytes keeps 8; the extension still starts at the dot.
  ExpectSplit({"abcdefghijkl.xyz", "", "abcdefgh", ".xyz"});
  // The whole name is cut to 79 bytes first: a dot at byte 80 is not seen.
  ExpectSplit({std::string(79, 'n') + ".txt", "", "nnnnnnnn", ""});
  ExpectSplit({std::string(76, 'n') + ".txt", "", "nnnnnnnn", ".tx"});
}

TEST(WithExtension, DefaultAndForcedExtensions) {
  struct Case {
    std::string Name;
    std::string Extension;
    ExtensionMode Mode;
    std::string Expected;
  };
  const Case cases[] = {
      {"help", ".TXT", ExtensionMode::Default, "help.TXT"},
      {"help.doc", ".TXT", ExtensionMode::Default, "help.doc"},
      {"help.", ".TXT", ExtensionMode::Default, "help."},
      {"dir\\help.txt", ".STR", ExtensionMode::Forced, "dir\\help.STR"},
      {"verylongname", ".TXT", ExtensionMode::Default, "verylong.TXT"},
      {"verylongname.doc", ".STR", ExtensionMode::Forced, "verylong.STR"},
      {"help.TXT", ".STR", ExtensionMode::Forced, "help.STR"},
      {"help.", ".STR", ExtensionMode::Forced, "help.STR"},
      {"out.resource", ".RES", ExtensionMode::Default, "out.resource"},
      {"sub/readme", ".TXT", ExtensionMode::Default, "sub/readme.TXT"},
      {"a.b/readme", ".TXT", ExtensionMode::Default, "a.b/readme.TXT"},
      {"C:\\DOC\\HELP.TXT", ".STR", ExtensionMode::Forced, "C:\\DOC\\HELP.STR"},
      // The extension given is cut to 4 bytes, its dot included.
      {"help", ".TEXT", ExtensionMode::Default, "help.TEX"},
      {"", ".TXT", ExtensionMode::Default, ".TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithExtension(c.Name, c.Extension, c.Mode).Str(), c.Expected)
        << c.Name << " " << c.Extension << (c.Mode == ExtensionMode::Forced ? " forced" : " default");
  }
}

TEST(WithExtension, NamesAreCutTo79Bytes) {
  // Kept unchanged apart from the cut: 76 bytes and ".txt" leave ".tx".
  std::string kept = std::string(76, 'k') + ".txt";
  EXPECT_EQ(WithExtension(kept, ".TXT", ExtensionMode::Default).Str(), kept.substr(0, 79));
  // Cut before its dot: no extension is left, so the default is added to the
  // cut name part.
  std::string noDot = std::string(79, 'n') + ".txt";
  EXPECT_EQ(WithExtension(noDot, ".TXT", ExtensionMode::Default).Str(), "nnnnnnnn.TXT");
  // The longest result: a directory of 67, a name of 8 and an extension.
  std::string directory = std::string(66, 'd') + "/";
  FileName longest = WithExtension(directory + "abcdefghij.doc", ".STR", ExtensionMode::Forced);
  EXPECT_EQ(longest.Str(), directory + "abcdefgh.STR");
  EXPECT_EQ(longest.Length(), 79);
  for (ExtensionMode mode : {ExtensionMode::Default, ExtensionMode::Forced}) {
    EXPECT_LE(WithExtension(std::string(300, 'z'), ".TXT", mode).Length(), 79);
  }
}

TEST(ExtensionOf, TheExtensionWithoutItsDot) {
  struct Case {
    std::string Name;
    std::string Expected;
  };
  const Case cases[] = {
      {"out.res", "res"}, {"out.resource", "res"}, {"out", ""},      {"out.", ""},
      {"x.y\\out", ""},   {"x.y/out", ""},         {"OUT.Res", "Res"}, {"a.b.c", "b.c"},
      {"dir\\help.txt", "txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.Name).Str(), c.Expected) << c.Name;
}

class FileIsPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marvek-file-names-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string At(const std::string& name) const { return folder_ + "/" + name; }
  void MakeFile(const std::string& name, mode_t mode = 0644) {
    int fd = ::open(At(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
  }
  std::string folder_;
};

TEST_F(FileIsPresentTest, EntriesOfEveryKindButFolders) {
  MakeFile("plain.TXT");
  MakeFile(".hidden");
  MakeFile("readonly.TXT", 0444);
  MakeFile("unreadable.TXT", 0000);
  ASSERT_EQ(::mkdir(At("folder.TXT").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(At("fifo.TXT").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain.TXT", At("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder.TXT", At("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", At("dangling").c_str()), 0);

  struct Case {
    std::string Name;
    bool Present;
  };
  const Case cases[] = {
      {"plain.TXT", true},
      {".hidden", true},
      {"readonly.TXT", true},
      {"unreadable.TXT", true},  // present; the reader then warns that it cannot open it
      {"fifo.TXT", true},
      {"folder.TXT", false},
      {"missing.TXT", false},
      {"to-file", true},
      {"to-folder", false},
      {"dangling", false},
      {"PLAIN.TXT", false},  // names are case-sensitive
      {"plain.TX?", false},  // and taken literally, not as patterns
      {"plain.*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileIsPresent(At(c.Name)), c.Present) << c.Name;
  EXPECT_FALSE(FileIsPresent(""));
}

TEST_F(FileIsPresentTest, TheNameIsCutTo79BytesFirst) {
  std::string prefix = folder_ + "/";
  ASSERT_LT(prefix.size(), 60u);
  std::string name79 = prefix + std::string(79 - prefix.size(), 'f');
  ASSERT_EQ(name79.size(), 79u);
  int fd = ::open(name79.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(FileIsPresent(name79));
  EXPECT_TRUE(FileIsPresent(name79 + "tail of a longer name"));
  EXPECT_FALSE(FileIsPresent(name79.substr(0, 78)));
}

}  // namespace
}  // namespace marvek
