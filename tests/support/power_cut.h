// SPDX-License-Identifier: MIT
// A model of what a power cut can leave of a run's work on one folder, on
// a journaling file system that keeps the order of each kind of change: it
// is a model of ordering, not a file system.
//
// Fed the folder's files before a run and the file calls the run made (as
// FileCallRecorder recorded them), it builds every state the folder could
// be found in after a power cut at any moment of the run: for each file,
// the writes and truncations since its last sync lost from any one of them
// on, the first one lost kept in part at 512-byte granularity; and the
// creations, renames, links and removals of names since the folder's last
// sync lost from any one of them on. Calls that failed changed nothing. A
// file made without a name (O_TMPFILE) is known by its descriptor's path
// until a link names it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/file_faults.h"

namespace marvek::testing {

// A folder's files: name -> bytes.
using FolderFiles = std::map<std::string, std::string>;

// The states, each once, in the order first met. cutsPerFile bounds the
// ways each file's unsynced writes are cut (spread over them, none lost and
// all lost always among them).
std::vector<FolderFiles> PowerCutStates(const std::string& folder, const FolderFiles& before,
                                        const std::vector<RecordedCall>& calls, int cutsPerFile = 48);

// The same states, each handed to visit as it is built and not kept, for a
// run whose states would not fit in memory together (an extract of
// thousands of texts): told apart by a hash of their files.
void VisitPowerCutStates(const std::string& folder, const FolderFiles& before,
                         const std::vector<RecordedCall>& calls,
                         const std::function<void(const FolderFiles&)>& visit, int cutsPerFile = 48);

}  // namespace marvek::testing
