// SPDX-License-Identifier: MIT
// The reading library's public API over arbitrary bytes from memory: open,
// list the keys, find each key, load every item as a list and as a record.
//
// Checks: nothing reads outside the buffer (the sanitizers watch); every
// failure gives a known code and a NUL-terminated message; a key found is
// the key listed, at its place or at an equal one before it; a list's lines
// lie inside its record; and the library never accepts what the system refuses: when ResourceFile::Open puts
// the stream in error, opening fails too.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "marvek/marvek.h"
#include "resources/resource_file.h"
#include "support/memory_stream.h"

namespace marvek {
namespace {

void CheckError(marvek_code code, const marvek_error& error) {
  if (code == MARVEK_OK) return;
  if (error.code != code || std::strcmp(marvek_code_name(code), "MARVEK_E_UNKNOWN") == 0 ||
      std::memchr(error.message, '\0', sizeof error.message) == nullptr || error.message[0] == '\0') {
    fuzzing::Finding("a failure without its code or message");
  }
}

void CheckItem(const marvek_item* item) {
  std::size_t length = 0;
  const std::uint8_t* record = marvek_item_record(item, &length);
  for (std::size_t i = 0; i < marvek_list_count(item); ++i) {
    const std::uint8_t* line = nullptr;
    std::size_t size = 0;
    if (marvek_list_line(item, i, &line, &size) != MARVEK_OK || line < record ||
        line + size > record + length) {
      fuzzing::Finding("a line outside its record");
    }
  }
}

void LoadEvery(marvek_file* file) {
  bool stream = marvek_file_kind(file) == MARVEK_STREAM_FILE;
  std::size_t count = stream ? 1 : marvek_item_count(file);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t index = stream ? MARVEK_STREAM_OBJECT : i;
    if (!stream) {
      const std::uint8_t* key = nullptr;
      std::size_t length = 0;
      std::size_t found = 0;
      const std::uint8_t* foundKey = nullptr;
      std::size_t foundLength = 0;
      if (marvek_item_key(file, i, &key, &length) != MARVEK_OK ||
          marvek_find_item(file, key, length, &found, nullptr) != MARVEK_OK || found > i ||
          marvek_item_key(file, found, &foundKey, &foundLength) != MARVEK_OK || foundLength != length ||
          std::memcmp(foundKey, key, length) != 0) {
        fuzzing::Finding("a listed key is not found at or before its place");
      }
    }
    for (auto load : {marvek_load_list, marvek_load_record}) {
      marvek_error error{};
      marvek_item* item = nullptr;
      marvek_code code = load(file, index, &item, &error);
      CheckError(code, error);
      if ((code == MARVEK_OK) != (item != nullptr))
        fuzzing::Finding("an item without success, or none with it");
      if (item != nullptr) CheckItem(item);
      marvek_item_free(item);
    }
  }
}

bool SystemOpens(const std::string& input) {
  auto* stream = new testing::MemoryStream(input);
  ResourceFile file;
  fuzzing::OwnedStream owned(stream);
  file.Open(stream);
  return stream->Status == Ok;
}

void OneInput(const std::string& input) {
  marvek_error error{};
  marvek_file* file = nullptr;
  marvek_code code = marvek_open_memory(input.data(), input.size(), &file, &error);
  CheckError(code, error);
  if (code == MARVEK_OK && marvek_file_kind(file) == MARVEK_RESOURCE_FILE && !SystemOpens(input)) {
    fuzzing::Finding("the library opens a part the system refuses");
  }
  if (file != nullptr) LoadEvery(file);
  marvek_close(file);
}

}  // namespace
}  // namespace marvek

MARVEK_FUZZ_TARGET(marvek::OneInput)
