// SPDX-License-Identifier: MIT
// The rollback journal's reading over arbitrary bytes: the first two bytes
// give the journal's length, the journal follows and the file is the rest.
//
// Checks: nothing is read outside either (the readers refuse, and the
// sanitizers watch the buffers); a sound journal's regions lie inside its
// sizes; a file matched to it reads back as the rollback leaves it over the
// whole old size, and a file found in its old state reads back unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/rollback_journal_format.h"
#include "fuzz_support.h"

namespace marvek {
namespace {

struct Bytes {
  const std::string* Data;
};

bool ReadBytes(void* context, std::int64_t offset, std::uint8_t* out, std::size_t count) {
  const std::string& data = *static_cast<Bytes*>(context)->Data;
  if (offset < 0 || static_cast<std::uint64_t>(offset) + count > data.size()) return false;
  if (count > 0) std::memcpy(out, data.data() + offset, count);
  return true;
}

}  // namespace
}  // namespace marvek

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvek;
  if (size < 2) return 0;
  std::size_t journalBytes = data[0] | static_cast<std::size_t>(data[1]) << 8;
  if (journalBytes > size - 2) journalBytes = size - 2;
  std::string journal(reinterpret_cast<const char*>(data + 2), journalBytes);
  std::string file(reinterpret_cast<const char*>(data + 2 + journalBytes), size - 2 - journalBytes);
  Bytes journalContext{&journal};
  Bytes fileContext{&file};
  formats::ByteReader journalReader{ReadBytes, &journalContext, static_cast<std::int64_t>(journal.size())};
  formats::ByteReader fileReader{ReadBytes, &fileContext, static_cast<std::int64_t>(file.size())};
  formats::JournalLayout layout;
  if (formats::ReadJournalLayout(journalReader, layout) != formats::JournalState::Sound) return 0;
  for (int i = 0; i < layout.RegionCount; ++i) {
    const formats::JournalRegion& region = layout.Regions[i];
    if (region.Offset + region.OldLength > layout.OldSize || region.Offset + region.Length > layout.NewSize ||
        region.NewAt + region.Length > static_cast<std::int64_t>(journal.size())) {
      fuzzing::Finding("a region outside its journal's sizes");
    }
  }
  formats::JournalMatch match = formats::MatchJournaledFile(layout, journalReader, fileReader);
  if (match == formats::JournalMatch::OtherBytes) return 0;
  if (match == formats::JournalMatch::ReadFailed) fuzzing::Finding("a matched read outside the bytes");
  std::string rolledBack(static_cast<std::size_t>(layout.OldSize), '\0');
  if (!formats::ReadRolledBack(layout, journalReader, fileReader, 0,
                               reinterpret_cast<std::uint8_t*>(rolledBack.data()), rolledBack.size())) {
    fuzzing::Finding("a matched file that does not read back");
  }
  if (match == formats::JournalMatch::OldState && rolledBack != file.substr(0, rolledBack.size()))
    fuzzing::Finding("a file in its old state that reads back changed");
  return 0;
}
