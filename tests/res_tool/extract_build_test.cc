// SPDX-License-Identifier: MIT
// marvek-dump extract and marvek-res build together: the texts and the list
// file that an extract writes, built again with `marvek-res build FILE
// --items DIR/items.list` from the same folder, give the same items, for
// every kind of key marvek takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/cli_runner.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Files& files,
                     const std::string& folder = {}) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.Files = files;
  if (!folder.empty()) {
    run.Prepare = [folder](const std::string& dir) {
      ASSERT_EQ(::mkdir((dir + "/" + folder).c_str(), 0777), 0);
    };
  }
  return RunCli(run);
}

Files WithoutFolders(Files files) {
  for (auto it = files.begin(); it != files.end();) it = it->first.back() == '/' ? files.erase(it) : ++it;
  return files;
}

TEST(ExtractBuildTest, TheListFileOfAnExtractBuildsTheSameItemsBack) {
  std::string euro;
  for (int i = 0; i < 85; ++i) euro += "\xE2\x82\xAC";
  const std::vector<std::string> keys = {
      std::string(255, 'A'),  // 255 ASCII bytes: with ".txt" past NAME_MAX
      euro,                   // 255 bytes of UTF-8
      "Hilfe \xE2\x80\x93 \xC3\x9C"
      "bersicht",
      "two  blanks ",
      " leading blank",
      "a/b/../c",
      ".hidden",
      "..",
      "",
      "k\xE9y",  // no valid UTF-8
      "tab\there\\back\rcr\nlf",
      "100%",
      "Topic",
      "TOPIC",  // differs from the one before only in case
  };
  std::vector<std::pair<std::string, std::string>> items;
  int n = 0;
  for (const std::string& key : keys)
    items.emplace_back(key, StringListRecord({"item " + std::to_string(n++), " ", "third line"}));
  const std::string part = OnePart(items);

  CliResult extracted =
      RunProgram(MARVEK_DUMP_BINARY, {"extract", "app.res", "texts"}, {{"app.res", part}}, "texts");
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.ErrorOutput;
  EXPECT_EQ(extracted.ErrorOutput, "");
  ASSERT_EQ(extracted.FilesAfter.count("texts/items.list"), 1u);

  // From the folder the extract ran in, with what it left there.
  CliResult built = RunProgram(MARVEK_RES_BINARY, {"build", "again.res", "--items", "texts/items.list"},
                               WithoutFolders(extracted.FilesAfter));
  ASSERT_EQ(built.ExitCode, 0) << built.ErrorOutput;
  EXPECT_EQ(PartItems(built.FilesAfter["again.res"], 0), PartItems(part, 0));
  EXPECT_EQ(PartItems(built.FilesAfter["again.res"], 0).size(), keys.size());
}

}  // namespace
}  // namespace marvek::testing
