// SPDX-License-Identifier: MIT
#include "support/stopped_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/os_calls.h"
#include "resources/resource_update.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {

// Runs a store directly, counts its writes, or forks it and lets a fault kill the child partway.
// The other two functions both go through StoreLines, so a count from WritesOfStore gives the
// range of at for StoreStoppedAt with the same file, key and lines.
bool StoreLines(const std::string& path, const std::string& key, const std::vector<std::string>& lines) {
  EnsureTypesRegistered();
  ResourceUpdate update;
  if (!update.Open(FileName(path))) return false;
  StringList* list = MakeLines(lines);
  bool stored = update.Store(list, LongString(key));
  delete list;
  return stored;
}

long WritesOfStore(const std::string& path, const std::string& key, const std::vector<std::string>& lines) {
  std::string saved = ReadWholeFile(path);
  ClearFileFaults();
  CountFileCalls();
  bool stored = StoreLines(path, key, lines);
  // Read before the file is put back, so that only the store is counted.
  long writes = FileCallsCounted(FileCall::Write);
  WriteWholeFile(path, saved);
  return stored ? writes : -1;
}

bool StoreStoppedAt(const std::string& path, const std::string& key, const std::vector<std::string>& lines,
                    long at) {
  pid_t child = ::fork();
  if (child == 0) {
    // Faults set in the parent are inherited over fork; clearing them here leaves the parent's own
    // untouched.
    ClearFileFaults();
    AddFileFault({.Call = FileCall::Write, .Nth = at, .Action = FaultAction::Stop});
    bool stored = StoreLines(path, key, lines);
    ::_exit(stored ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // With 5 writes and at 6 the child exits normally, which gives false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace marvek::testing
