// SPDX-License-Identifier: MIT
// One set of words for a refused file: for each damaged file of the shared
// table, marvek's warning, marvek-res (add, which opens the file as marvek
// does, and compact, which reads it through the reading library),
// marvek-dump and the reading library's marvek_error.message all tell the
// same reason in the same words, each in its own frame.
#include <gtest/gtest.h>

#include <string>

#include "marvek/marvek.h"
#include "resources/damaged_parts.h"
#include "support/cli_runner.h"
#include "support/compiled_part.h"

namespace marvek::testing {
namespace {

// The reason as the library words it, without the frame of a file that is
// none of ours.
std::string LibraryWords(const std::string& bytes) {
  marvek_file* file = nullptr;
  marvek_error error{};
  EXPECT_NE(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_OK);
  std::string words = error.message;
  const std::string notOurs = "not a resource or stream file: ";
  if (words.rfind(notOurs, 0) == 0) words = words.substr(notOurs.size());
  return words;
}

CliResult RunTool(const std::string& program, std::vector<std::string> args, const std::string& bytes) {
  CliCase run;
  if (!program.empty()) run.Program = program;
  run.Args = std::move(args);
  run.Files = {{"x.res", bytes}, {"help.TXT", "Hello\r\n"}};
  return RunCli(run);
}

TEST(RefusalWordsTest, EveryProgramAndTheLibraryTellTheSameReasonInTheSameWords) {
  std::string real = CompiledPart();
  for (const DamagedPart& c : DamagedParts(real)) {
    SCOPED_TRACE(c.Name);
    std::string words = LibraryWords(c.Bytes);
    ASSERT_FALSE(words.empty());
    EXPECT_NE(c.DumpMessage.find(words.substr(0, 20)), std::string::npos) << "the table's own words";
    struct Teller {
      const char* Name;
      CliResult Result;
      std::string Output;
    };
    CliResult compiler = RunTool("", {"help.TXT", "x.res", "New"}, c.Bytes);
    CliResult add = RunTool(MARVEK_RES_BINARY, {"add", "x.res", "help.TXT", "New"}, c.Bytes);
    CliResult compact = RunTool(MARVEK_RES_BINARY, {"compact", "x.res"}, c.Bytes);
    CliResult dump = RunTool(MARVEK_DUMP_BINARY, {"list", "x.res"}, c.Bytes);
    const Teller tellers[] = {{"marvek", compiler, compiler.Console},
                              {"marvek-res add", add, add.ErrorOutput},
                              {"marvek-res compact", compact, compact.ErrorOutput},
                              {"marvek-dump list", dump, dump.ErrorOutput}};
    for (const Teller& t : tellers) {
      EXPECT_EQ(t.Result.ExitCode, 1) << t.Name;
      EXPECT_NE(t.Output.find(": " + words), std::string::npos) << t.Name << " says: " << t.Output;
      EXPECT_EQ(t.Result.FilesAfter.at("x.res"), c.Bytes) << t.Name << " changed the file";
    }
  }
}

}  // namespace
}  // namespace marvek::testing
