// SPDX-License-Identifier: MIT
// Acting as another user: tests of files that other users share (planted
// journals and links, a watcher of a new file, a folder the run may not
// write) run one step in a child process that has become that user, with
// no supplementary group of the parent's kept.
#pragma once

#include <sys/types.h>

#include <functional>

namespace marvek::testing {

// The exit code of act run in a child process as user uid (its group the
// same number); the runner's own uid runs it unchanged. 100 when the child
// could not become that user, 1000 plus the signal when one ended it.
int RunAsUser(uid_t uid, const std::function<int()>& act);

// True when what, run as user uid, returned true.
bool AsUser(uid_t uid, const std::function<bool()>& what);

}  // namespace marvek::testing
