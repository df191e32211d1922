// SPDX-License-Identifier: MIT
// marvek-dump's reading paths over arbitrary bytes: the file is taken for
// a resource or stream file, then listed, printed as text (the item "Txt"
// of a resource part) and shown as a tree, as the three commands do.
//
// Checks: no fault, nothing written to the bytes (a dump never changes a
// file, also not when the checked file is destroyed), and the heap is
// balanced after each input.
#include <cstdint>
#include <string>

#include "dump/dump_list.h"
#include "dump/dump_text.h"
#include "dump/dump_tree.h"
#include "fuzz_support.h"
#include "support/memory_stream.h"
#include "tool_common/checked_file.h"
#include "tool_common/text_writer.h"

namespace marvek {
namespace {

// Output and messages are formatted in full and dropped.
class NullWriter : public TextWriter {
 public:
  NullWriter() : TextWriter(buffer_, sizeof buffer_) {}

 protected:
  bool Drain(const char*, std::size_t) override { return true; }

 private:
  char buffer_[512] = {};
};

// A stream that finds it when it has been written to, up to its end.
class WatchedStream : public testing::MemoryStream {
 public:
  explicit WatchedStream(const std::string& bytes) : MemoryStream(bytes) {}
  ~WatchedStream() override {
    if (Writes() != 0) fuzzing::Finding("a dump wrote to the file");
  }
};

enum class Command { List, Text, Tree };

void OneCommand(const std::string& input, Command command) {
  NullWriter out;
  NullWriter err;
  CheckedFile source("fuzz", err, "marvek-dump");
  if (!source.OpenStream(new WatchedStream(input))) return;
  LongString key("Txt");
  const LongString* chosen = source.Kind() == FileKind::Resource ? &key : nullptr;
  switch (command) {
    case Command::List:
      ListFile(source, out);
      break;
    case Command::Text:
      PrintText(source, chosen, out);
      break;
    case Command::Tree:
      PrintTree(source, chosen, out);
      break;
  }
}

}  // namespace
}  // namespace marvek

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  std::string input = fuzzing::TakeInput(data, size);
  for (Command command : {Command::List, Command::Text, Command::Tree}) {
    MARVEK_FUZZ_ONE_INPUT(OneCommand(input, command));
  }
  return 0;
}
