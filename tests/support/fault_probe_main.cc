// SPDX-License-Identifier: MIT
// marvek, marvek-dump or marvek-res (by the name it is run under) with file
// faults planned: `fault_probe --faults=<plan> --log=<file> <the program's
// arguments>`. The plan is as file_faults.h reads it; every file call the
// run makes is written to the log, one line each as DescribeCall gives it,
// so a test can see how far a run came and where a stop or a fault fell.
// Each line begins with the call's number and a TAB (the runner puts the
// lines in that order and takes the numbers off).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/run_sequence.h"
#include "dump/dump_command.h"
#include "res_tool/res_command.h"
#include "support/file_faults.h"

namespace {

int logHandle = -1;

void LogCall(const marvek::FileCallEvent& event, void*) {
  marvek::testing::RecordedCall call;
  call.Call = event.Call;
  call.Path = event.Path;
  call.ToPath = event.ToPath;
  call.Result = event.Result;
  call.Error = event.Error;
  // Numbered, as calls on several threads may be told out of their order.
  std::string line = std::to_string(event.Number) + "\t" + marvek::testing::DescribeCall(call) + "\n";
  ssize_t ignored = ::write(logHandle, line.data(), line.size());
  (void)ignored;
}

bool TakeOption(const char* word, const char* name, std::string* value) {
  std::size_t length = std::strlen(name);
  if (std::strncmp(word, name, length) != 0) return false;
  *value = word + length;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plan;
  std::string log;
  int used = 1;
  while (used < argc &&
         (TakeOption(argv[used], "--faults=", &plan) || TakeOption(argv[used], "--log=", &log)))
    ++used;
  marvek::ClearFileFaults();
  std::string reason;
  if (!marvek::testing::AddFileFaults(plan, &reason)) {
    std::fprintf(stderr, "fault_probe: %s\n", reason.c_str());
    return 125;
  }
  if (!log.empty()) {
    logHandle = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logHandle < 0) return 125;
    marvek::WatchFileCalls(&LogCall, nullptr);
  }
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  argv[used - 1] = argv[0];
  int count = argc - used + 1;
  char** words = argv + used - 1;
  if (name == "marvek-dump") return marvek::RunMarvekDump(count, words);
  if (name == "marvek-res") return marvek::RunMarvekRes(count, words);
  return marvek::RunMarvek(count, words);
}
