// SPDX-License-Identifier: MIT
// Reads one object record from arbitrary bytes with every type registered.
//
// Checks: no fault, no leak (the heap is balanced once the object is
// destroyed), and a record read without error writes out as bytes that read
// back into an object writing out the same bytes again.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/memory_stream.h"

namespace marvek {
namespace {

std::string WriteOut(StreamableObject* object) {
  testing::MemoryStream out;
  out.PutObject(object);
  if (out.Status != Ok) fuzzing::Finding("a loaded object does not write out");
  return out.Bytes();
}

void OneInput(const std::string& input) {
  testing::MemoryStream stream(input);
  StreamableObject* object = stream.GetObject();
  if (stream.Status == Ok) {
    std::string first = WriteOut(object);
    testing::MemoryStream again(first);
    StreamableObject* copy = again.GetObject();
    if (again.Status != Ok) fuzzing::Finding("written record does not read back");
    if (WriteOut(copy) != first) fuzzing::Finding("record changes on its second round trip");
    delete copy;
  }
  delete object;
}

}  // namespace
}  // namespace marvek

MARVEK_FUZZ_TARGET(marvek::OneInput)
