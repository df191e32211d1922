// SPDX-License-Identifier: MIT
// marvek-res build and add over long lists of texts: the console, the exit
// code and every file are those of the texts stored one by one (by marvek
// runs in turn, or by the same run under the fault probe), whatever the
// texts are and wherever one fails; a FIFO among them is read when its turn
// comes; an interrupt while the run waits on a FIFO ends the run as ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

constexpr int kItems = 300;

// A text of a few lines of every kind the warnings tell of: cut lines, an
// LF alone, an empty line, a Ctrl-Z that ends it early.
std::string RandomText(std::mt19937& random) {
  std::string text;
  int lines = static_cast<int>(random() % 6);
  for (int i = 0; i < lines; ++i) {
    int kind = static_cast<int>(random() % 8);
    std::size_t length = kind == 0 ? 0 : kind == 1 ? 256 + random() % 50 : random() % 30;
    for (std::size_t b = 0; b < length; ++b) text += static_cast<char>('a' + random() % 26);
    if (kind == 2) text += "\nlf";
    text += random() % 2 ? "\r\n" : "\r";
  }
  if (random() % 12 == 0) text += "\x1A tail";
  return text;
}

class LongItemListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    std::mt19937 random(99);
    for (int i = 0; i < 40; ++i) WriteWholeFile(Name(i), RandomText(random));
    // A text of many blocks.
    std::string large;
    for (int i = 0; i < 4000; ++i) large += "a line of the large text, number " + std::to_string(i) + "\r\n";
    WriteWholeFile(folder_ / "large.txt", large);
    ASSERT_EQ(::mkdir((folder_ / "dir").c_str(), 0755), 0);
  }

  std::string Name(int i) const { return folder_ / ("t" + std::to_string(i) + ".txt"); }

  // kItems pairs over the texts, keys given more than once; the large
  // text now and then.
  std::vector<std::string> Pairs(std::mt19937& random) const {
    std::vector<std::string> words;
    for (int i = 0; i < kItems; ++i) {
      std::string text = random() % 50 == 0 ? "large.txt" : "t" + std::to_string(random() % 40) + ".txt";
      words.push_back(text);
      words.push_back("Key" + std::to_string(random() % 120));
    }
    return words;
  }

  CliResult Res(const std::vector<std::string>& args, bool inTurn) const {
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = args;
    run.InFolder = folder_.Path();
    run.RecordCalls = inTurn;
    return RunCli(run);
  }

  // The command run as built, and again under the fault probe, which
  // records every call: the same console, exit code, file and folder.
  CliResult ExpectAsReadInTurn(const std::vector<std::string>& args, const std::string& fileBefore) {
    std::string path = folder_ / "out.res";
    auto reset = [&] {
      std::remove(path.c_str());
      if (!fileBefore.empty()) WriteWholeFile(path, fileBefore);
    };
    reset();
    CliResult built = Res(args, false);
    std::string builtFile = PathExists(path) ? ReadWholeFile(path) : "(none)";
    std::string builtNames = NamesIn(folder_.Path());
    reset();
    CliResult inTurn = Res(args, true);
    std::string inTurnFile = PathExists(path) ? ReadWholeFile(path) : "(none)";
    EXPECT_EQ(built.ExitCode, inTurn.ExitCode);
    EXPECT_EQ(built.ErrorOutput, inTurn.ErrorOutput);
    EXPECT_EQ(built.Console, inTurn.Console);
    EXPECT_EQ(builtNames, NamesIn(folder_.Path()));
    EXPECT_EQ(HexDump(builtFile), HexDump(inTurnFile));
    return built;
  }

  ScratchFolder folder_;
};

TEST_F(LongItemListTest, BuildAndAddGiveWhatAReadingInTurnGives) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string command = seed % 2 ? "build" : "add";
    std::vector<std::string> args = {command, "out.res", "--"};
    for (const std::string& word : Pairs(random)) args.push_back(word);
    // A file that holds an item, or now and then none.
    std::string before;
    if (seed % 3 != 0) {
      CliResult made = Res({"build", "seed.res", "t1.txt", "Old"}, false);
      ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
      before = ReadWholeFile(folder_ / "seed.res");
    }
    CliResult r = ExpectAsReadInTurn(args, before);
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_NE(r.ErrorOutput.find("The line is cut to 255 bytes"), std::string::npos) << "warnings told";
  }
}

// And that is what marvek itself makes of the texts, one run per item.
TEST_F(LongItemListTest, ALongListGivesTheBytesOfMarvekRunsInTurn) {
  std::mt19937 random(17);
  std::vector<std::string> args = {"build", "out.res"};
  for (int i = 0; i < 40; ++i) {
    std::string text = i == 20 ? "large.txt" : "t" + std::to_string(random() % 40) + ".txt";
    std::string key = "Key" + std::to_string(random() % 25);
    CliCase run;
    run.Args = {text, "ref.res", key};
    run.InFolder = folder_.Path();
    ASSERT_EQ(RunCli(run).ExitCode, 0);
    args.push_back(text);
    args.push_back(key);
  }
  CliResult r = Res(args, false);
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(ReadWholeFile(folder_ / "ref.res")));
}

// The first text that fails, wherever it stands in the list and whatever
// follows it, is the one told, after the warnings of the texts before it.
TEST_F(LongItemListTest, TheFirstFailingTextIsToldAndTheFileStaysAsItWas) {
  struct Failure {
    const char* Text;
    const char* Told;
  };
  const Failure failures[] = {{"missing.txt", "cannot be read"},
                              {"dir", "cannot be read"},
                              {"out.res", "is the resource file itself"}};
  CliResult made = Res({"build", "held.res", "t1.txt", "Old"}, false);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  std::string held = ReadWholeFile(folder_ / "held.res");
  std::mt19937 random(5);
  for (int at : {0, 1, 31, 32, 33, 150, 255, 256, 257, kItems - 1}) {
    for (const Failure& first : failures) {
      for (const char* command : {"build", "add"}) {
        SCOPED_TRACE(std::string(command) + " " + first.Text + " at " + std::to_string(at));
        std::vector<std::string> pairs = Pairs(random);
        pairs[2 * static_cast<std::size_t>(at)] = first.Text;
        // A later failure of another kind, which must not be the one told.
        if (at + 7 < kItems) pairs[2 * static_cast<std::size_t>(at + 7)] = at % 2 ? "dir" : "missing.txt";
        std::vector<std::string> args = {command, "out.res", "--"};
        args.insert(args.end(), pairs.begin(), pairs.end());
        ExpectAsReadInTurn(args, held);
        CliResult r = Res(args, false);
        EXPECT_EQ(r.ExitCode, 1);
        std::string tail = std::string("marvek-res: ") + first.Text + ": " + first.Told;
        EXPECT_NE(r.ErrorOutput.find(tail), std::string::npos) << r.ErrorOutput;
        EXPECT_EQ(r.ErrorOutput.find(tail), r.ErrorOutput.rfind("marvek-res: " + std::string(first.Text)))
            << "nothing told after the failure";
        EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(held));
      }
    }
  }
}

// A text of more lines than a list holds ends the run where it stands, as
// a reading in turn ends it.
TEST_F(LongItemListTest, ATextPastTheLinesAListHoldsEndsTheRunAsInTurn) {
  std::string over;
  for (int i = 0; i < 16381; ++i) over += "l\r\n";
  WriteWholeFile(folder_ / "over.txt", over);
  CliResult made = Res({"build", "held.res", "t1.txt", "Old"}, false);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  std::string held = ReadWholeFile(folder_ / "held.res");
  std::mt19937 random(3);
  for (const char* command : {"build", "add"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> pairs = Pairs(random);
    pairs[2 * 150] = "over.txt";
    std::vector<std::string> args = {command, "out.res", "--"};
    args.insert(args.end(), pairs.begin(), pairs.end());
    WriteWholeFile(folder_ / "out.res", held);
    CliResult r = Res(args, false);
    WriteWholeFile(folder_ / "out.res", held);
    CliResult inTurn = Res(args, true);
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_EQ(r.ExitCode, inTurn.ExitCode);
    EXPECT_EQ(r.ErrorOutput, inTurn.ErrorOutput);
    EXPECT_NE(r.ErrorOutput.find("marvek-res: over.txt(16381): The text over.txt has more than 16380 lines"),
              std::string::npos)
        << r.ErrorOutput;
    EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(held));
    // The failure's message names the place in the program, which the
    // fault probe has elsewhere: a short list, read in turn by marvek-res
    // itself, names the same one.
    CliResult few = Res({command, "out.res", "t1.txt", "A", "over.txt", "B"}, false);
    EXPECT_EQ(r.Console, few.Console);
    EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(held));
  }
}

// Under a fault plan (here: every call recorded) the texts are read ahead
// as in any run: each helper reaches the texts' folder once, and each text
// is looked at by its name (only a regular file is opened ahead), opened
// from the folder, looked at, read once (its size known, one read sees its
// end) and closed. The calls of texts read on helper threads
// may come between those of others.
TEST_F(LongItemListTest, UnderAFaultPlanEachTextIsOpenedLookedAtReadOnceAndClosed) {
  std::vector<std::string> args = {"build", "out.res"};
  for (int i = 0; i < 100; ++i) {
    args.push_back("t" + std::to_string(i % 40) + ".txt");
    args.push_back("K" + std::to_string(i));
  }
  CliResult r = Res(args, true);
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  std::multiset<std::string> textCalls;
  for (const std::string& call : r.FileCalls) {
    std::size_t at = call.find(' ');
    std::string path = call.substr(at + 1, call.find(' ', at + 1) - at - 1);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0)
      textCalls.insert(call.substr(0, at) + " " + std::filesystem::path(path).filename().string());
  }
  std::multiset<std::string> want;
  for (int i = 0; i < 100; ++i) {
    std::string name = "t" + std::to_string(i % 40) + ".txt";
    for (const char* call : {"lstat", "open", "fstat", "read", "close"}) want.insert(call + (" " + name));
  }
  EXPECT_EQ(textCalls, want);
}

// A FIFO among the texts: the run reads it when its turn comes. pipe is
// the FIFO's path; writes bytes into it once it is opened for reading.
void FeedFifo(const std::string& pipe, const std::string& bytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int fd = -1;
  // Opened without waiting, so that a run that never opens it cannot hold
  // the test: ENXIO until a reader has it open.
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, 0);
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  (void)written;
  ::close(fd);
}

TEST_F(LongItemListTest, AFifoAmongTheTextsIsReadWhenItsTurnComes) {
  std::string pipe = folder_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const std::string bytes = "from the pipe\r\nits second line\r\n";
  WriteWholeFile(folder_ / "plain.txt", bytes);
  std::vector<std::string> args = {"build", "out.res"};
  std::vector<std::string> same = args;
  for (int i = 0; i < 60; ++i) {
    std::string text = i == 45 ? "pipe.txt" : "t" + std::to_string(i % 40) + ".txt";
    args.push_back(text);
    same.push_back(i == 45 ? "plain.txt" : text);
    args.push_back("K" + std::to_string(i));
    same.push_back("K" + std::to_string(i));
  }
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = args;
  run.InFolder = folder_.Path();
  run.WhileRunning = [&](pid_t) { FeedFifo(pipe, bytes); };
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  std::string read = ReadWholeFile(folder_ / "out.res");
  same[1] = "same.res";
  CliResult plain = Res(same, true);
  ASSERT_EQ(plain.ExitCode, 0) << plain.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, plain.ErrorOutput);
  EXPECT_EQ(HexDump(read), HexDump(ReadWholeFile(folder_ / "same.res")));
}

// Whether a thread of process pid waits in the open of a FIFO for a writer.
bool WaitsForAWriter(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    std::getline(wchan, where);
    if (where == "wait_for_partner") return true;
  }
  return false;
}

// The run waits for a FIFO's writer: an interrupt then ends the run with
// 255, and the file is as it was.
TEST_F(LongItemListTest, AnInterruptWhileTheRunWaitsForAFifoEndsIt) {
  std::string pipe = folder_ / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  CliResult made = Res({"build", "out.res", "t1.txt", "Old"}, false);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  std::string held = ReadWholeFile(folder_ / "out.res");
  std::vector<std::string> args = {"build", "out.res"};
  for (int i = 0; i < 60; ++i) {
    args.push_back(i == 45 ? "pipe.txt" : "t" + std::to_string(i % 40) + ".txt");
    args.push_back("K" + std::to_string(i));
  }
  std::string before = NamesIn(folder_.Path());
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = args;
  run.InFolder = folder_.Path();
  run.WhileRunning = [&](pid_t child) {
    // The run cannot end before the FIFO has a writer, so the interrupt
    // ends it whenever it comes once the run is under way; a thread waiting
    // for the writer tells that it is.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!WaitsForAWriter(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGINT);
  };
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 255) << r.ErrorOutput;
  EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(held));
  EXPECT_EQ(NamesIn(folder_.Path()), before);
}

// A console interrupt that comes while a text is read ahead, before or
// during a call on a helper thread, reaches the run, which ends with 255
// and leaves the file as it was, having told only warnings the whole run
// tells.
TEST_F(LongItemListTest, AnInterruptAtACallOfTheReadAheadEndsTheRun) {
  CliResult made = Res({"build", "out.res", "t1.txt", "Old"}, false);
  ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
  std::string held = ReadWholeFile(folder_ / "out.res");
  std::vector<std::string> args = {"build", "out.res"};
  for (int i = 0; i < 60; ++i) {
    args.push_back("t" + std::to_string(i % 40) + ".txt");
    args.push_back("K" + std::to_string(i));
  }
  std::string before = NamesIn(folder_.Path());
  // The warnings of the texts before the interrupt are told as ever.
  std::string whole = Res(args, false).ErrorOutput;
  WriteWholeFile(folder_ / "out.res", held);
  for (const char* faults : {"interrupt:read:1@/t30.txt", "interrupt-during:read:1@/t30.txt",
                             "interrupt:fstat:1@/t7.txt", "interrupt-during:open:2@/t12.txt"}) {
    SCOPED_TRACE(faults);
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = args;
    run.InFolder = folder_.Path();
    run.Faults = faults;
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 255) << r.ErrorOutput;
    EXPECT_EQ(whole.compare(0, r.ErrorOutput.size(), r.ErrorOutput), 0) << r.ErrorOutput;
    EXPECT_EQ(HexDump(ReadWholeFile(folder_ / "out.res")), HexDump(held));
    EXPECT_EQ(NamesIn(folder_.Path()), before);
  }
}

}  // namespace
}  // namespace marvek::testing
