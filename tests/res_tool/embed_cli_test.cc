// SPDX-License-Identifier: MIT
// marvek-res embed end to end: each form of source, compiled by the
// build's compiler into a program, gives NAME and NAME_size holding the
// file's bytes exactly, at an address that is a multiple of 16; objects of
// the assembler form ask for no executable stack; the header declares what
// the source defines; wrong usage and a file that cannot be read write
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

CliResult RunIn(const ScratchFolder& folder, const std::string& program,
                const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder.Path();
  return RunCli(run);
}

// A program that exits with 0 when bytes_res is the file "want" byte for
// byte, aligned to 16.
const char* const kCheck = R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "bytes_res.h"
int main(void) {
  static unsigned char want[1 << 20];
  FILE* file = fopen("want", "rb");
  if (file == NULL) return 3;
  size_t size = fread(want, 1, sizeof want, file);
  fclose(file);
  if ((uintptr_t)bytes_res % 16 != 0) return 4;
  if (bytes_res_size != size) return 5;
  return memcmp(bytes_res, want, size) == 0 ? 0 : 6;
}
)";

struct FormCase {
  const char* Name;
  std::vector<std::string> Options;
  std::string Source;
  bool Assembled;  // by the assembler: the bytes come through .incbin
};

class EmbedFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(EmbedFormTest, CompiledBytesAreTheFile) {
  const FormCase& c = GetParam();
  // Bytes of every value, NUL and CR among them, of an odd length.
  std::string bytes;
  for (int i = 0; i < 70001; ++i) bytes += static_cast<char>((i * 7 + i / 256) % 256);
  for (const std::string& file : {std::string("want"), std::string("")}) {
    ScratchFolder folder;
    WriteWholeFile(folder / "want", file.empty() ? "" : bytes);
    WriteWholeFile(folder / "check.c", kCheck);
    std::vector<std::string> args = {"embed", "want", "bytes_res", "-o", c.Source, "--header", "bytes_res.h"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    CliResult embed = RunIn(folder, MARVEK_RES_BINARY, args);
    ASSERT_EQ(embed.ExitCode, 0) << embed.ErrorOutput;
    EXPECT_EQ(embed.ErrorOutput, "");
    std::string source = ReadWholeFile(folder / c.Source);
    EXPECT_EQ(source.find(".incbin") != std::string::npos, c.Assembled) << source.substr(0, 400);
    // The array form holds the bytes; the others only name the file.
    EXPECT_EQ(source.size() > bytes.size(), !c.Assembled && !file.empty());
    // C sources are compiled as C++ here, as a project without C does.
    CliResult object = RunIn(folder, MARVEK_TEST_COMPILER, {"-c", c.Source, "-o", "bytes.o"});
    ASSERT_EQ(object.ExitCode, 0) << object.Console << object.ErrorOutput;
    CliResult linked =
        RunIn(folder, MARVEK_TEST_COMPILER, {"-x", "c++", "check.c", "-x", "none", "bytes.o", "-o", "check"});
    ASSERT_EQ(linked.ExitCode, 0) << linked.Console << linked.ErrorOutput;
    CliResult checked = RunIn(folder, folder / "check", {});
    EXPECT_EQ(checked.ExitCode, 0) << "the program's bytes differ from the file (" << c.Name << ", "
                                   << (file.empty() ? "empty" : "70001 bytes") << ")";
    std::string objectBytes = ReadWholeFile(folder / "bytes.o");
    EXPECT_NE(objectBytes.find(".note.GNU-stack"), std::string::npos) << "no stack note in the object";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, EmbedFormTest,
                         ::testing::Values(FormCase{"AssemblerByExtension", {}, "bytes.S", true},
                                           FormCase{"Assembler", {"--form", "asm"}, "bytes.S", true},
                                           FormCase{
                                               "InlineAssembler", {"--form=inline-asm"}, "bytes.cc", true},
                                           FormCase{"ArrayByExtension", {}, "bytes.cc", false},
                                           FormCase{"Array", {"--form", "array"}, "bytes.c", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Wrong usage, a missing file and one that is no regular file leave the
// old source as it was and nothing beside it.
TEST(EmbedCliTest, RefusalsWriteNothing) {
  struct Refusal {
    std::vector<std::string> Args;
    int ExitCode;
    std::string ErrorOutput;
  };
  const Refusal refusals[] = {
      {{"embed", "gone.res", "app_res", "-o", "out.S"},
       1,
       "marvek-res: gone.res: cannot be read: No such file or directory\n"},
      {{"embed", "sub", "app_res", "-o", "out.S"},
       1,
       "marvek-res: sub: cannot be embedded: no regular file\n"},
      {{"embed", "app.res", "9lives", "-o", "out.S"},
       2,
       "marvek-res: NAME must be a C name: \"9lives\"\nTry 'marvek-res --help'.\n"},
      {{"embed", "app.res", "app_res"}, 2, "marvek-res: embed takes -o OUT\nTry 'marvek-res --help'.\n"},
      {{"embed", "app.res", "-o", "out.S"},
       2,
       "marvek-res: embed takes a file and a name\nTry 'marvek-res --help'.\n"},
      {{"embed", "app.res", "a", "b", "-o", "out.S"},
       2,
       "marvek-res: embed takes a file and a name: \"b\"\nTry 'marvek-res --help'.\n"},
      {{"embed", "app.res", "app_res", "-o", "out.S", "--form", "hex"},
       2,
       "marvek-res: --form takes asm, inline-asm or array: \"hex\"\nTry 'marvek-res --help'.\n"},
  };
  for (const Refusal& refusal : refusals) {
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = refusal.Args;
    run.Files = {{"app.res", "bytes"}, {"out.S", "old source\n"}, {"sub/keep", ""}};
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, refusal.ExitCode) << refusal.Args[1];
    EXPECT_EQ(r.ErrorOutput, refusal.ErrorOutput);
    EXPECT_EQ(r.FilesAfter["out.S"], "old source\n");
    EXPECT_EQ(r.FilesAfter.size(), 4U) << "a file was left: " << r.FilesAfter.rbegin()->first;
  }
}

// The assembler reads the file by its absolute path, so the source builds
// from any folder, and names with blanks and quotes are said in its syntax.
TEST(EmbedCliTest, SourceBuildsFromAnotherFolder) {
  ScratchFolder folder;
  WriteWholeFile(folder / "we \"ird\\.res", "resource bytes");
  WriteWholeFile(folder / "want", "resource bytes");
  WriteWholeFile(folder / "check.c", kCheck);
  CliResult embed =
      RunIn(folder, MARVEK_RES_BINARY,
            {"embed", "we \"ird\\.res", "bytes_res", "-o", "elsewhere/bytes.S", "--header", "bytes_res.h"});
  // The folder of OUT must be there, as for any output.
  EXPECT_EQ(embed.ExitCode, 1);
  ASSERT_EQ(::mkdir((folder / "elsewhere").c_str(), 0755), 0);
  embed =
      RunIn(folder, MARVEK_RES_BINARY,
            {"embed", "we \"ird\\.res", "bytes_res", "-o", "elsewhere/bytes.S", "--header", "bytes_res.h"});
  ASSERT_EQ(embed.ExitCode, 0) << embed.ErrorOutput;
  CliCase compile;
  compile.Program = MARVEK_TEST_COMPILER;
  compile.Args = {"-c", "bytes.S", "-o", "../bytes.o"};
  compile.InFolder = folder / "elsewhere";
  CliResult object = RunCli(compile);
  ASSERT_EQ(object.ExitCode, 0) << object.ErrorOutput;
  CliResult linked =
      RunIn(folder, MARVEK_TEST_COMPILER, {"-x", "c++", "check.c", "-x", "none", "bytes.o", "-o", "check"});
  ASSERT_EQ(linked.ExitCode, 0) << linked.ErrorOutput;
  EXPECT_EQ(RunIn(folder, folder / "check", {}).ExitCode, 0);
}

}  // namespace
}  // namespace marvek::testing
