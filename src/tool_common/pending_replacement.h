// PendingReplacement: while it lives, a FileReplacement that the run ends
// in the middle of (a console interrupt ends it at any system call, a
// run-time failure anywhere) is abandoned by an exit step, so no new file is
// left beside its target. Only a kill leaves one.
#pragma once

#include "files/file_replacement.h"

namespace marvek {

class PendingReplacement {
 public:
  explicit PendingReplacement(FileReplacement& replacement);
  ~PendingReplacement();
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;
};

}  // namespace marvek
