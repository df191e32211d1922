// SPDX-License-Identifier: MIT
// The text file read in blocks of 64 KiB gives what reads of 128 bytes
// give: for many inputs, and with the file's reads failing at many points,
// the console bytes, the diagnostic, the exit code and the stored lines are
// the same whatever each read gives (the seam's Short rule). Each read runs in a child, as a run that
// a failed read ends with an error does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/run_globals.h"
#include "app/text_reader.h"
#include "base/os_calls.h"
#include "base/run_end.h"
#include "base/text_channel.h"
#include "lists/string_list.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ReadWholeFile;
using testing::WriteWholeFile;

struct Outcome {
  int ExitCode = -1;
  std::string Console;  // console text, diagnostics and, after a complete read, the lines
};

class TextBlocksTest : public ::testing::Test {
 protected:
  // Reads the file at path in reads of at most blockBytes, failing from
  // byte failFrom on (0: never).
  Outcome Read(std::size_t blockBytes, long failFrom) {
    std::string console = folder_ / "console";
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
      StartRuntime();
      Lines = new StringList(10, 10);
      ClearFileFaults();
      AddFileFault({.Call = FileCall::Read,
                    .Nth = 0,
                    .Action = FaultAction::Short,
                    .Bytes = static_cast<long>(blockBytes)});
      if (failFrom != 0)
        AddFileFault({.Call = FileCall::Read,
                      .Nth = 0,
                      .Action = FaultAction::FailAfterBytes,
                      .Error = EIO,
                      .Bytes = failFrom - 1});
      ReadTextFile(FileName(path_));
      ClearFileFaults();
      std::string stored = "\n[" + std::to_string(CurrentLine) + " lines]\n";
      for (std::int16_t i = 0; i < Lines->ItemCount; ++i) {
        const auto* line = static_cast<const std::uint8_t*>(Lines->ItemAt(i));
        stored += std::to_string(line[0]) + ":" + std::string(CountedView(line)) + "\n";
      }
      WriteConsole(stored);
      EndRun(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    outcome.Console = ReadWholeFile(console);
    return outcome;
  }

  testing::ScratchFolder folder_;
  std::string path_ = folder_ / "in.TXT";
};

// Texts of short, long and overlong lines, CR, LF and CR LF in any order,
// now and then a Ctrl-Z, with lengths around the block sizes.
std::string MakeText(std::mt19937& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    unsigned pick = random() % 100;
    if (pick < 8) {
      text += "\r\n";
    } else if (pick < 11) {
      text += '\r';
    } else if (pick < 13) {
      text += '\n';
    } else if (pick == 13 && random() % 8 == 0) {
      text += '\x1a';
    } else if (pick < 17) {
      text += std::string(200 + random() % 200, static_cast<char>('A' + random() % 26));
    } else {
      text += static_cast<char>(random() % 2 == 0 ? 'a' + random() % 26 : random() % 256);
    }
  }
  text.resize(length);
  return text;
}

TEST_F(TextBlocksTest, EveryInputAndEveryReadFailureGivesTheSameRunAsBlocksOf128Bytes) {
  std::mt19937 random(26);
  std::vector<std::size_t> lengths = {0,   1,   2,    127,   128,   129,   255,
                                      256, 257, 1000, 65535, 65536, 65537, 140000};
  for (int i = 0; i < 10; ++i) lengths.push_back(random() % 200000);
  int failing = 0;
  for (std::size_t length : lengths) {
    std::string text = MakeText(random, length);
    // A text that holds no Ctrl-Z, too, so that failures behind it are met.
    if (length % 2 == 0) {
      for (char& c : text) {
        if (c == '\x1a') c = 'z';
      }
    }
    WriteWholeFile(path_, text);
    std::vector<long> failPoints = {0, 1, 2, 128, 129, 130, 65536, 65537, 65538};
    failPoints.push_back(static_cast<long>(length));
    failPoints.push_back(static_cast<long>(length) + 1);
    for (int j = 0; j < 4; ++j) failPoints.push_back(1 + static_cast<long>(random() % (length + 1)));
    for (long failFrom : failPoints) {
      SCOPED_TRACE("length " + std::to_string(length) + ", reads failing from byte " +
                   std::to_string(failFrom));
      Outcome small = Read(128, failFrom);
      Outcome large = Read(kTextFileBlockBytes, failFrom);
      ASSERT_TRUE(small.ExitCode == 0 || small.ExitCode == 1) << small.ExitCode;
      if (small.ExitCode == 1) ++failing;
      EXPECT_EQ(large.ExitCode, small.ExitCode);
      EXPECT_TRUE(large.Console == small.Console) << "128-byte blocks:\n"
                                                  << small.Console.substr(0, 2000) << "\n64 KiB blocks:\n"
                                                  << large.Console.substr(0, 2000);
      if (failFrom % 3 == 0) {
        Outcome odd = Read(1000, failFrom);
        EXPECT_EQ(odd.ExitCode, small.ExitCode);
        EXPECT_TRUE(odd.Console == small.Console);
      }
    }
  }
  EXPECT_GT(failing, 50) << "reads that failed part way";
}

// Texts whose lines end, are cut or hold a UTF-8 character right at the
// edges of the smallest blocks and of the 255-byte line: read in blocks of
// 1, 2, 255, 256 bytes and 64 KiB, each gives the same console bytes, the
// same warnings and the same lines, and the warnings each text must give
// are there.
TEST_F(TextBlocksTest, BlocksOfOneTwo255And256BytesGiveTheLinesAndWarningsOf64KiB) {
  const std::string e = "\xC3\xA9";         // a character of two bytes
  const std::string euro = "\xE2\x82\xAC";  // and of three
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Warnings;  // each must be in the console
  };
  const std::string kCut = "The line is cut to 255 bytes";
  const std::string kInside = ", inside a UTF-8 character";
  const Case cases[] = {
      {"a line of exactly 255 bytes", std::string(255, 'a') + "\r\nnext\r\n", {}},
      {"a line of 256 bytes", std::string(256, 'a') + "\r\nnext\r\n", {kCut + ": 1 byte is dropped."}},
      {"a cut inside a two-byte character at byte 255",
       std::string(254, 'a') + e + "tail\r\nnext\r\n",
       {kCut + kInside + ": 5 bytes are dropped."}},
      {"a two-byte character ending at byte 255",
       std::string(253, 'a') + e + "tail\r\n",
       {kCut + ": 4 bytes are dropped."}},
      {"a cut inside a three-byte character at byte 255",
       std::string(253, 'a') + euro + "\r\n",
       {kCut + kInside + ": 1 byte is dropped."}},
      {"a cut inside a three-byte character at byte 254",
       std::string(254, 'a') + euro + "\r\n",
       {kCut + kInside + ": 2 bytes are dropped."}},
      {"a CR at the 255th byte, its LF at the 256th", std::string(254, 'a') + "\r\nnext\r\n", {}},
      {"a CR ending a block of 256, its LF in the next",
       std::string(255, 'a') + "\r\n" + std::string(254, 'b') + "\r\n",
       {}},
      {"an LF alone right behind the 255th byte",
       std::string(255, 'a') + "\nmore\r\n",
       {kCut + ": 5 bytes are dropped."}},
      {"a Ctrl-Z at the 256th byte",
       std::string(255, 'a') + "\x1a" + "after\r\n",
       {"A Ctrl-Z ends the text before its end: 7 bytes behind it are not read."}},
      {"empty lines across block edges", "\r\n\r\n\r\n" + std::string(252, 'c') + "\r\n\r\n", {}},
      {"no line end at the end", std::string(300, 'd'), {kCut + ": 45 bytes are dropped."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(path_, c.Text);
    Outcome whole = Read(kTextFileBlockBytes, 0);
    ASSERT_EQ(whole.ExitCode, 0) << whole.Console;
    for (const std::string& warning : c.Warnings) {
      EXPECT_NE(whole.Console.find(warning), std::string::npos) << warning << "\n" << whole.Console;
    }
    if (c.Warnings.empty()) {
      EXPECT_EQ(whole.Console.find("Warning"), std::string::npos) << whole.Console;
    }
    for (std::size_t block : {1ul, 2ul, 255ul, 256ul}) {
      Outcome blocks = Read(block, 0);
      EXPECT_EQ(blocks.ExitCode, whole.ExitCode) << block;
      EXPECT_TRUE(blocks.Console == whole.Console) << "blocks of " << block << ":\n"
                                                   << blocks.Console << "\n64 KiB blocks:\n"
                                                   << whole.Console;
    }
  }
}

}  // namespace
}  // namespace marvek
