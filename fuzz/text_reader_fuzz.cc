// SPDX-License-Identifier: MIT
// Reads arbitrary bytes as a text file and checks the lines against an
// independent model of the line rules: CR ends a line and takes one LF
// behind it, Ctrl-Z or the end ends the input, a line keeps its first 255
// bytes, an empty line is stored as one blank, and more than 16380 lines end
// the run with failure 214.
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_globals.h"
#include "app/text_reader.h"
#include "fuzz_support.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

std::vector<std::string> ModelLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\x1A') {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\x1A') {
      char c = bytes[i++];
      if (c == '\r') {
        if (i < bytes.size() && bytes[i] == '\n') ++i;
        break;
      }
      if (line.size() < 255) line.push_back(c);
    }
    lines.push_back(line.empty() ? " " : line);
  }
  return lines;
}

std::vector<std::string> expected;

void OneInput(const std::string& path) {
  FileName name(path);
  Lines = new StringList(10, 10);
  ReadTextFile(name);
  if (static_cast<std::size_t>(Lines->ItemCount) != expected.size()) fuzzing::Finding("line count differs");
  for (std::int16_t i = 0; i < Lines->ItemCount; ++i) {
    if (CountedView(static_cast<std::uint8_t*>(Lines->ItemAt(i))) != expected[static_cast<std::size_t>(i)]) {
      fuzzing::Finding("line differs");
    }
  }
  delete Lines;
  Lines = nullptr;
}

}  // namespace
}  // namespace marvek

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  std::string input = fuzzing::TakeInput(data, size);
  expected = ModelLines(input);
  std::string path = fuzzing::WriteScratchFile(".TXT", input);
  MARVEK_FUZZ_ONE_INPUT(OneInput(path));
  bool overLimit = expected.size() > static_cast<std::size_t>(MaxCapacity);
  if (overLimit != (fuzzing::LastEnding() == 214))
    fuzzing::Finding("failure 214 does not match the line count");
  if (fuzzing::LastEnding() != 0 && fuzzing::LastEnding() != 214) fuzzing::Finding("unexpected ending");
  return 0;
}
