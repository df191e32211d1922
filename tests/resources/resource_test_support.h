// Helpers for the resource tests: string lists to store and a stream that
// hands its bytes out when the resource file destroys it. The model of the
// layout is support/resource_layout.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/resource_layout.h"
#include "base/counted_string.h"
#include "lists/string_list.h"

namespace marvek::testing {

// A StringList made as the run makes Lines: Create(10, 10), one Add per line.
inline StringList* MakeLines(const std::vector<std::string>& lines) {
  auto* list = new StringList(10, 10);
  for (const std::string& line : lines) list->Add(MakeHeapString(LongString(line)));
  return list;
}

// A memory stream that, when destroyed, leaves its bytes and its count of
// writes where the test can see them.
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
