// SPDX-License-Identifier: MIT
// The library's open by path follows links in a shared sticky folder (as
// /tmp) only as the writers do, whatever the host's protected_symlinks: a
// stranger's link there is refused, so it is no way to read another user's
// private file through a program that runs as that user; the runner's own
// link, the folder owner's, and any link in a folder that is not shared are
// followed, also on the way to the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "reader/reader_files.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/other_user.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

constexpr uid_t kAttacker = 65534;

TEST(ReaderLinkRule, AStrangersLinkInASharedStickyFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  ::chmod(folder.Path().c_str(), 0755);
  std::string stream = RunMarvekRuns({{"a.TXT", "secret\r\n"}}, {{"a.TXT", "a.STR"}}, "a.STR");
  ASSERT_FALSE(stream.empty());
  std::string precious = folder / "precious.STR";
  WriteWholeFile(precious, stream);
  ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((folder / "real").c_str(), 0755), 0);
  WriteWholeFile(folder / "real/p.STR", stream);
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t linkOwner;
    const char* name;    // opened in the folder
    const char* target;  // the link's text
    bool opened;
  };
  const Case cases[] = {
      {"a stranger's link to the file", 01777, kAttacker, "x.STR", "../precious.STR", false},
      {"a stranger's link to a folder on the way", 01777, kAttacker, "dir/p.STR", "../real", false},
      {"the runner's own link", 01777, 0, "x.STR", "../precious.STR", true},
      {"a stranger's link in a folder that is not sticky", 00777, kAttacker, "x.STR", "../precious.STR",
       true},
  };
  // Each case with the holding folder opened at once and with the path
  // walked name by name: the same outcome, the same words.
  std::vector<std::string> firstFormWords;
  for (FileForm form : {FileForm::QuickOpen, FileForm::WalkedOpen}) {
    SCOPED_TRACE(NameOf(form));
    ClearFileFaults();
    ASSERT_TRUE(AddFileFaults(RuleOf(form)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      std::string shared = folder / "shared";
      ::system(("rm -rf '" + shared + "'").c_str());
      ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
      std::string linkName = std::string(c.name).substr(0, std::string(c.name).find('/'));
      std::string link = shared + "/" + linkName;
      ASSERT_TRUE(AsUser(c.linkOwner, [&] { return ::symlink(c.target, link.c_str()) == 0; }));
      marvek_file* file = nullptr;
      marvek_error error{};
      marvek_code code = marvek_open_path((shared + "/" + c.name).c_str(), &file, &error);
      EXPECT_EQ(code == MARVEK_OK, c.opened) << error.message;
      if (!c.opened) {
        EXPECT_NE(std::string(error.message).find("it is not followed"), std::string::npos) << error.message;
      }
      if (form == FileForm::QuickOpen) {
        firstFormWords.emplace_back(error.message);
      } else {
        EXPECT_EQ(std::string(error.message), firstFormWords[i]);
      }
      if (file != nullptr) marvek_close(file);
    }
  }
  ClearFileFaults();
}

}  // namespace
}  // namespace marvek::testing
