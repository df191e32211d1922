// SPDX-License-Identifier: MIT
// End-to-end runner: runs a built program the way a user does, in a fresh
// temporary folder holding the given files, with standard output to a file
// or to a pseudo-terminal in raw mode, and hands back the exact console
// bytes, the exit code and every file left behind.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "support/byte_string.h"

namespace marvek::testing {

// File: standard output to a file. Terminal: to a pseudo-terminal in raw
// mode. Pipe: to a pipe that the runner reads up to PipeReadLimit bytes of
// and then closes, as `| head -c N` does (a negative limit reads it all).
enum class ConsoleKind { File, Terminal, Pipe };

struct ResourceLimit {
  int Resource;  // RLIMIT_FSIZE, RLIMIT_AS, ...
  rlim_t Value;  // set as both the soft and the hard limit
};

struct CliCase {
  std::vector<std::string> Args;
  // Files to create before the run: path relative to the folder -> bytes.
  // Parent folders are made as needed.
  std::map<std::string, std::string> Files;
  ConsoleKind Console = ConsoleKind::File;
  // Extra set-up inside the folder (absolute path), before the run.
  std::function<void(const std::string& folder)> Prepare;
  // Called in the parent once the child runs (e.g. to send it a signal).
  std::function<void(pid_t child)> WhileRunning;
  // Run the child under this user and group id when running as root; -1: as is.
  int RunAsUid = -1;
  int RunAsGid = -1;
  // The program; defaults to the built marvek.
  std::string Program;
  // With ConsoleKind::Pipe: bytes read before the reading end is closed.
  long PipeReadLimit = -1;
  // Limits set in the child before the program starts.
  std::vector<ResourceLimit> Limits;
  // Run in this existing folder instead of a fresh one; it is neither
  // filled with Files nor removed, and FilesAfter lists it. For runs that
  // share one folder, e.g. several at once on one output file.
  std::string InFolder;
  // Standard error to the console as well (a terminal shows both), so its
  // bytes come back in Console.
  bool ErrorToConsole = false;
  // Seconds before the child is killed and the run reported as timed out.
  int TimeoutSeconds = 30;
  // File faults planned for the run, as file_faults.h reads them (e.g.
  // "stop:write:20@out.res"); with them, or with RecordCalls, the program
  // runs as the fault probe and its file calls come back in FileCalls.
  std::string Faults;
  bool RecordCalls = false;
};

struct CliResult {
  std::string Console;      // every byte the program wrote to standard output
  std::string ErrorOutput;  // every byte it wrote to standard error
  int ExitCode = -1;        // -1 when it did not exit normally
  int TermSignal = 0;       // the signal that ended it, if any
  bool TimedOut = false;
  // Every regular file below the folder after the run, by relative path,
  // with its bytes; folders appear as "path/" with an empty value, symbolic
  // links as "path@" with their target.
  std::map<std::string, std::string> FilesAfter;
  std::string Folder;  // the temporary folder (removed by the runner)
  // With CliCase::Faults or RecordCalls: the run's file calls, one line
  // each as DescribeCall gives it (file_faults.h).
  std::vector<std::string> FileCalls;
};

CliResult RunCli(const CliCase& run);

// Of a run's recorded file calls, those whose line starts with start
// ("folder-sync "): how many, and the index of the last (0 when none).
struct CallsStarting {
  int Count = 0;
  std::size_t Last = 0;
};
CallsStarting CallsStartingWith(const std::vector<std::string>& calls, const std::string& start);

// The path of the built marvek program.
std::string MarvekPath();

// From WhileRunning of a run with Faults or RecordCalls: waits until the
// child has made a file call whose line (as DescribeCall gives it) starts
// with start and holds contains, e.g. ("lock ", "= -1") for a lock it had to
// wait for. False when the child ended first or the seconds passed.
bool WaitForFileCall(pid_t child, const std::string& start, const std::string& contains = "",
                     int seconds = 20);

// From WhileRunning: waits until the child sleeps in one of the system
// calls given (numbers of <sys/syscall.h>), as the kernel's record of the
// call a process sleeps in tells it (/proc/<pid>/syscall): the moment a
// program waits in an open, a lock or a pause, without guessing a time and
// for calls that pass no seam (the reading library's). False when the child
// ended first or the seconds passed.
bool WaitUntilInSystemCall(pid_t child, std::initializer_list<long> calls, int seconds = 20);

}  // namespace marvek::testing
