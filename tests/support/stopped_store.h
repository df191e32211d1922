// SPDX-License-Identifier: MIT
// Stores into resource files that do not finish: a child process stores
// lines under a key through ResourceUpdate and is stopped by the fault seam
// (os_calls.h) at one of its writes, as a kill from outside would stop it,
// leaving the file and the journal as such a kill leaves them.
#pragma once

#include <string>
#include <vector>

namespace marvek::testing {

// One whole store in this process; true when it stored.
bool StoreLines(const std::string& path, const std::string& key, const std::vector<std::string>& lines);

// How many file writes (journal included) a whole store of lines under key
// into the file at path makes; the file is put back as it was.
long WritesOfStore(const std::string& path, const std::string& key, const std::vector<std::string>& lines);

// The store, made in a child that the seam kills before its write number
// at; true when the child ended by that kill.
bool StoreStoppedAt(const std::string& path, const std::string& key, const std::vector<std::string>& lines,
                    long at);

}  // namespace marvek::testing
