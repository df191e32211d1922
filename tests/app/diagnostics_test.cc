// SPDX-License-Identifier: MIT
// Diagnostics: the two forms byte for byte, whole file names, the cut at the
// capacity, one write straight to standard output, Warn returning and
// FatalError ending the run with exit code 1 and no failure message.
#include "app/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_channel.h"

namespace marvek {
namespace {

// Runs body with standard output on a packet socket and returns what it
// wrote, one entry per write.
std::vector<std::string> WritesOf(const std::function<void()>& body) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(pair[0], STDOUT_FILENO);
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pair[0]);
  std::vector<std::string> writes;
  static char buffer[65536];
  for (;;) {
    ssize_t got = ::recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    writes.emplace_back(buffer, static_cast<std::size_t>(got));
  }
  ::close(pair[1]);
  return writes;
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFile_ = CurrentFile;
    savedLine_ = CurrentLine;
  }
  void TearDown() override {
    CurrentFile = savedFile_;
    CurrentLine = savedLine_;
  }

 private:
  FileName savedFile_;
  std::int16_t savedLine_ = 0;
};

TEST_F(DiagnosticsTest, BothFormsByteForByteInOneWrite) {
  struct Case {
    std::string Kind;
    std::string File;
    std::int16_t Line;
    std::string Message;
    std::string Expected;
  };
  const Case cases[] = {
      {"Error", "", 0, "File help.TXT not found.", "Error:  File help.TXT not found."},
      {"Warning", "help.TXT", 0, "File help.TXT not found.", "Warning: help.TXT File help.TXT not found."},
      {"Error", "help.TXT", 3, "On opening the resource file ! ",
       "Error: help.TXT(3): On opening the resource file ! \r\n"},
      {"Error", "help.TXT", 0, "On opening the resource file ! ",
       "Error: help.TXT On opening the resource file ! "},
      {"Error", "a", 1, "m", "Error: a(1): m\r\n"},
      {"Error", "a", 32767, "m", "Error: a(32767): m\r\n"},
      {"Error", "a", 10000, "m", "Error: a(10000): m\r\n"},
      // Zero or less selects the form without a line number.
      {"Error", "a", -1, "m", "Error: a m"},
      {"Error", "a", -32768, "m", "Error: a m"},
      {"Warning", "", 0, "", "Warning:  "},
  };
  for (const Case& c : cases) {
    CurrentFile.Assign(c.File);
    CurrentLine = c.Line;
    std::vector<std::string> writes = WritesOf([&] { Diagnose(c.Kind, c.Message); });
    ASSERT_EQ(writes.size(), 1u) << c.Expected;
    EXPECT_EQ(writes[0], c.Expected);
  }
}

TEST_F(DiagnosticsTest, WholeFileNamesAreShownAndOnlyTextBeyondTheCapacityIsCut) {
  // The longest diagnostic of the program: a warning naming a text file of
  // 4095 bytes twice.
  std::string name(kFileNameCapacity, 'n');
  CurrentFile.Assign(name);
  CurrentLine = 0;
  DiagnosticMessage notFound;
  notFound.Append("File ").Append(name).Append(" not found.");
  std::vector<std::string> longest = WritesOf([&] { Warn(notFound.View()); });
  ASSERT_EQ(longest.size(), 1u);
  EXPECT_EQ(longest[0], "Warning: " + name + " File " + name + " not found.");

  // With a line number, the whole name and the line end.
  CurrentLine = 16380;
  std::vector<std::string> withLine = WritesOf([&] { Diagnose("Error", "On opening the resource file ! "); });
  ASSERT_EQ(withLine.size(), 1u);
  EXPECT_EQ(withLine[0], "Error: " + name + "(16380): On opening the resource file ! \r\n");

  // A message is built up to its capacity and no further.
  DiagnosticMessage full;
  full.Append(std::string(kMessageCapacity - 3, 'm')).Append("abcdef");
  EXPECT_EQ(full.View(), std::string(kMessageCapacity - 3, 'm') + "abc");

  // A text beyond the diagnostic's capacity keeps its first bytes; with a
  // line number the cut takes the line end too.
  std::string message(kDiagnosticCapacity, 'm');
  CurrentLine = 0;
  std::vector<std::string> cut = WritesOf([&] { Diagnose("Error", message); });
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], ("Error: " + name + " " + message).substr(0, kDiagnosticCapacity));
  CurrentLine = 12;
  cut = WritesOf([&] { Diagnose("Error", message); });
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], ("Error: " + name + "(12): " + message + "\r\n").substr(0, kDiagnosticCapacity));
}

TEST_F(DiagnosticsTest, WarnReturnsAndKeepsTheContext) {
  CurrentFile.Assign("help.TXT");
  CurrentLine = 0;
  bool returned = false;
  std::vector<std::string> writes = WritesOf([&] {
    Warn("File help.TXT not found.");
    Warn("second");
    returned = true;
  });
  EXPECT_TRUE(returned);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "Warning: help.TXT File help.TXT not found.");
  EXPECT_EQ(writes[1], "Warning: help.TXT second");
  EXPECT_EQ(CurrentFile.Str(), "help.TXT");
  EXPECT_EQ(CurrentLine, 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// In the child: standard output to a file, the runtime started as the
// program starts it, console text in the channel, then the error.
[[noreturn]] void FailWithConsoleTo(const std::string& path, std::int16_t line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  StartRuntime();
  WriteConsole("held back in the channel\r\n");
  CurrentFile.Assign("help.TXT");
  CurrentLine = line;
  FatalError("On opening the resource file ! ");
}

TEST(FatalError, EndsWithExitCode1AfterTheExitStepsAndNoFailureMessage) {
  struct Case {
    std::int16_t Line;
    std::string Diagnostic;
  };
  const Case cases[] = {
      {3, "Error: help.TXT(3): On opening the resource file ! \r\n"},
      {0, "Error: help.TXT On opening the resource file ! "},
  };
  for (const Case& c : cases) {
    std::string path = ::testing::TempDir() + "marvek-fatal-error-" + std::to_string(::getpid()) + "-" +
                       std::to_string(c.Line);
    EXPECT_EXIT(FailWithConsoleTo(path, c.Line), ::testing::ExitedWithCode(1), "");
    std::string console = ReadFile(path);
    std::remove(path.c_str());
    // The diagnostic went straight out; the channel's text followed when the
    // exit steps closed the channel.
    EXPECT_EQ(console, c.Diagnostic + "held back in the channel\r\n");
    EXPECT_EQ(console.find("Runtime error"), std::string::npos);
  }
}

}  // namespace
}  // namespace marvek
