// SPDX-License-Identifier: MIT
// File faults and call records for tests, over the seam of os_calls.h.
//
// A plan in text, as tests and the fault probe take it: rules separated by
// ';', each "<action>:<call>:<nth>[:<count>][:<errno>][@<path end>]" with
// the action "fail", "stop", "interrupt" or "interrupt-during" (the
// call is made, and the run ends as it returns), the call a name of FileCallName ("any",
// "write", "folder-sync", ...), nth as FileFault's Nth ("*" for 0: every
// matching call), count as its Count, and the errno by name ("EIO") or
// number. "stop:write:3@out.res" stops the run at its third write into a
// file whose path ends in out.res; "fail:unlink:*:EIO@-journal" fails every
// removal of a journal.
#pragma once

#include <string>
#include <vector>

#include "base/os_calls.h"

namespace marvek::testing {

// Adds the plan's rules to the seam's plan (after ClearFileFaults, which
// clears it). False, with the reason, for a plan it cannot read.
bool AddFileFaults(const std::string& plan, std::string* reason = nullptr);

// The errno of a name ("EIO") or a number; 0 when it knows neither.
int ErrorNamed(const std::string& name);
const char* ErrorName(int error);

// The numbers (from 1, as FileCall::Any counts them) of the calls of a run,
// given as lines of DescribeCall, to stop a run at in a sweep: every call
// that is no read, write or seek, and spread of those evenly over the run.
std::vector<long> CallsToStopAt(const std::vector<std::string>& calls, int spread);

// One file call as the seam told it.
struct RecordedCall {
  FileCall Call = FileCall::Any;
  std::string Path;
  std::string ToPath;
  std::string Data;        // a write's bytes
  unsigned long Size = 0;  // as FileCallEvent's
  long long Offset = -1;
  int Flags = 0;
  long Result = 0;
  int Error = 0;
  long Number = 0;  // as FileCallEvent's
};

// One line per call: "<kind> <path>[ -> <to path>] = <result>[ <errno>]",
// with "fd" for the descriptor an open or a dup gives.
std::string DescribeCall(const RecordedCall& call);

// Records the file calls of this process in the order of their numbers
// (calls on other threads may be told out of it), from Start (which
// replaces any watcher) to Stop or its end.
class FileCallRecorder {
 public:
  FileCallRecorder() = default;
  ~FileCallRecorder() { Stop(); }
  FileCallRecorder(const FileCallRecorder&) = delete;
  FileCallRecorder& operator=(const FileCallRecorder&) = delete;

  void Start();
  void Stop();
  const std::vector<RecordedCall>& Calls() const { return calls_; }
  // The calls of one kind whose path ends in pathEnd (any path when empty).
  std::vector<RecordedCall> CallsOf(FileCall call, const std::string& pathEnd = "") const;
  std::string Describe() const;

 private:
  static void Watch(const FileCallEvent& event, void* context);
  std::vector<RecordedCall> calls_;
  bool watching_ = false;
};

}  // namespace marvek::testing
