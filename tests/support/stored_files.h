// SPDX-License-Identifier: MIT
// Files made by the system's own writer, in memory: string lists made as
// the run makes Lines, the record PutObject writes, and resource files after
// a run of the resource path (open, store, close), the way users get them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lists/string_list.h"
#include "streams/streamable_object.h"
#include "support/memory_stream.h"

namespace marvek::testing {

// A StringList made as the run makes Lines: Create(10, 10), one Add per line.
StringList* MakeLines(const std::vector<std::string>& lines);

// The record PutObject writes for object.
std::string RecordOf(StreamableObject* object);

// One run of the resource path over bytes: ResourceFile opens them, stores
// each object under its key in order, and closes; the bytes after. Whatever
// the opener finds is not checked here: bytes it refuses come back as they
// were. The objects stay the caller's.
std::string StoreObjects(const std::string& bytes,
                         const std::vector<std::pair<std::string, StreamableObject*>>& items);

// The same with string lists made by MakeLines from each store's lines.
using LineList = std::vector<std::string>;
using Store = std::pair<std::string, LineList>;
std::string StoreRun(const std::string& bytes, const std::vector<Store>& stores);

// A memory stream that, when destroyed, leaves its bytes and its count of
// writes where the test can see them (a resource file destroys its stream).
class RecordingStream : public MemoryStream {
 public:
  RecordingStream(std::string bytes, std::string* bytesOut, int* writesOut)
      : MemoryStream(std::move(bytes)), bytesOut_(bytesOut), writesOut_(writesOut) {}
  ~RecordingStream() override {
    if (bytesOut_ != nullptr) *bytesOut_ = Bytes();
    if (writesOut_ != nullptr) *writesOut_ = Writes();
  }

 private:
  std::string* bytesOut_;
  int* writesOut_;
};

}  // namespace marvek::testing
