// SPDX-License-Identifier: MIT
#include "reader/reader_files.h"

#include <gtest/gtest.h>

#include "lists/string_list.h"
#include "resources/resource_file.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"

namespace marvek::testing {

// Carries a set of files through successive command-line runs, then turns the resulting bytes into
// plain strings by two separate routes, so that tests can compare them. One route goes through the
// streamable loaders, which need the types registered before a stream is read and leave their
// outcome in the stream's Status. The other goes through the C interface and its codes. Both copy
// the text out before the objects holding it are released.
std::string RunMarvekRuns(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::vector<std::vector<std::string>>& runs, const std::string& output) {
  std::map<std::string, std::string> now(files.begin(), files.end());
  for (const std::vector<std::string>& args : runs) {
    CliCase run;
    run.Args = args;
    run.Files = now;
    CliResult result = RunCli(run);
    // A failed run is recorded but does not stop the loop: later runs still start from whatever
    // files it left.
    EXPECT_EQ(result.ExitCode, 0) << result.Console;
    now = result.FilesAfter;
  }
  // A name the last run did not leave yields an empty string here, not a failure.
  return now[output];
}

namespace {

std::vector<std::string> LinesOf(StreamableObject* object) {
  std::vector<std::string> lines;
  // An object of another type gives no lines, so SystemLines returns an engaged but empty vector
  // for it, as for an empty list; nullopt is kept for a failed load.
  auto* list = dynamic_cast<StringList*>(object);
  if (list == nullptr) return lines;
  for (std::int16_t i = 0; i < list->ItemCount; ++i) {
    // The first byte is the length: 2, 'A', 'B' becomes "AB". A null item becomes an empty line,
    // so later lines keep their positions.
    auto* line = static_cast<const std::uint8_t*>(list->ItemAt(i));
    lines.emplace_back(line == nullptr ? std::string()
                                       : std::string(reinterpret_cast<const char*>(line + 1), line[0]));
  }
  return lines;
}

}  // namespace

std::optional<std::vector<std::string>> SystemLines(const std::string& bytes,
                                                    const std::optional<std::string>& key) {
  EnsureTypesRegistered();
  std::optional<std::vector<std::string>> lines;
  // Only nullopt selects the bare object; an empty but present key is still looked up in the
  // resource file.
  if (!key) {
    MemoryStream stream(bytes);
    StreamableObject* object = stream.GetObject();
    if (stream.Status == Ok && object != nullptr) lines = LinesOf(object);
    delete object;
    return lines;
  }
  auto* stream = new MemoryStream(bytes);
  ResourceFile file;
  file.Open(stream);
  if (stream->Status != Ok) return lines;
  StreamableObject* object = file.LoadItem(LongString(*key));
  if (stream->Status == Ok && object != nullptr) lines = LinesOf(object);
  delete object;
  return lines;
}

bool SystemOpens(const std::string& bytes) {
  EnsureTypesRegistered();
  auto* stream = new MemoryStream(bytes);
  ResourceFile file;
  file.Open(stream);
  return stream->Status == Ok;
}

ReadBack ReadAllLists(const std::string& bytes) {
  ReadBack back;
  marvek_error error{};
  marvek_file* file = nullptr;
  back.Code = marvek_open_memory(bytes.data(), bytes.size(), &file, &error);
  if (back.Code != MARVEK_OK) {
    back.Message = error.message;
    return back;
  }
  bool stream = marvek_file_kind(file) == MARVEK_STREAM_FILE;
  // A stream file has one object and no index, so the loop runs once, with MARVEK_STREAM_OBJECT in
  // place of i.
  std::size_t count = stream ? 1 : marvek_item_count(file);
  for (std::size_t i = 0; i < count && back.Code == MARVEK_OK; ++i) {
    std::string key;
    if (!stream) {
      const std::uint8_t* bytesOfKey = nullptr;
      std::size_t length = 0;
      marvek_item_key(file, i, &bytesOfKey, &length);
      key.assign(reinterpret_cast<const char*>(bytesOfKey), length);
    }
    marvek_item* item = nullptr;
    back.Code = marvek_load_list(file, stream ? MARVEK_STREAM_OBJECT : i, &item, &error);
    // Items read before the failing one stay in the result, and the break still reaches
    // marvek_close.
    if (back.Code != MARVEK_OK) {
      back.Message = error.message;
      break;
    }
    std::vector<std::string> lines;
    for (std::size_t line = 0; line < marvek_list_count(item); ++line) {
      const std::uint8_t* text = nullptr;
      std::size_t length = 0;
      EXPECT_EQ(marvek_list_line(item, line, &text, &length), MARVEK_OK);
      lines.emplace_back(reinterpret_cast<const char*>(text), length);
    }
    back.Items.emplace_back(key, lines);
    marvek_item_free(item);
  }
  marvek_close(file);
  return back;
}

}  // namespace marvek::testing
