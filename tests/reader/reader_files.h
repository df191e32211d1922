// SPDX-License-Identifier: MIT
// Files for the reading library's tests, made the way users get them: by
// running the built marvek, or by the system's own writer (StoreObjects and
// RecordOf in support/stored_files.h) for the types marvek never writes; and
// read back by the system's own loaders, to compare with what the library
// reads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marvek/marvek.h"
#include "streams/streamable_object.h"
#include "support/executable_image.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"

namespace marvek::testing {

// Runs marvek once per argument list, in one folder that starts with
// files, and returns the bytes of output after the last run.
std::string RunMarvekRuns(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::vector<std::vector<std::string>>& runs, const std::string& output);

// The lines the system's loader reads: of the item under key, or of the
// stream file's object when key is empty. Nothing when it cannot load one.
std::optional<std::vector<std::string>> SystemLines(const std::string& bytes,
                                                    const std::optional<std::string>& key);
// Whether ResourceFile::Open leaves the stream Ok over bytes.
bool SystemOpens(const std::string& bytes);

// What the library reads of every item: each key and its lines, or the
// stream object's lines under the key "" when it is a stream file.
struct ReadBack {
  marvek_code Code = MARVEK_OK;
  std::string Message;
  std::vector<std::pair<std::string, std::vector<std::string>>> Items;
};
ReadBack ReadAllLists(const std::string& bytes);

}  // namespace marvek::testing
