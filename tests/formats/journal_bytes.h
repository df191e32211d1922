// SPDX-License-Identifier: MIT
// Rollback journals made byte by byte for the format's own tests: a model
// of the fields (sizes, regions with their old and new bytes) laid out as
// the journal's layout has them, with its checksum, and readers over bytes
// in memory that can be told to fail.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/rollback_journal_format.h"

namespace marvek::formats::testing {

struct ModelRegion {
  std::int64_t Offset = 0;
  std::string Old;  // its OldLength bytes
  std::string New;  // its Length bytes
};

struct ModelJournal {
  std::int64_t OldSize = 0;
  std::int64_t NewSize = 0;
  std::vector<ModelRegion> Regions;
  // The RegionCount field as written; -1: the regions' number.
  std::int64_t CountField = -1;
};

inline void PutLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t ChecksumOf(const std::string& bytes) {
  return Crc32(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The bytes before the checksum.
inline std::string JournalBody(const ModelJournal& model) {
  std::string out(kJournalSignature, kJournalSignatureBytes);
  PutLittle(out, static_cast<std::uint64_t>(model.OldSize), 8);
  PutLittle(out, static_cast<std::uint64_t>(model.NewSize), 8);
  std::int64_t count =
      model.CountField >= 0 ? model.CountField : static_cast<std::int64_t>(model.Regions.size());
  PutLittle(out, static_cast<std::uint64_t>(count), 4);
  for (const ModelRegion& region : model.Regions) {
    PutLittle(out, static_cast<std::uint64_t>(region.Offset), 8);
    PutLittle(out, region.New.size(), 8);
    PutLittle(out, region.Old.size(), 8);
    out += region.Old;
    out += region.New;
  }
  return out;
}

// A whole journal: the body and its checksum.
inline std::string JournalBytes(const ModelJournal& model) {
  std::string out = JournalBody(model);
  PutLittle(out, ChecksumOf(out), 4);
  return out;
}

// Bytes whose last four are made their checksum again, after a change.
inline std::string Resealed(std::string bytes) {
  if (bytes.size() < kJournalChecksumBytes) return bytes;
  std::string body = bytes.substr(0, bytes.size() - kJournalChecksumBytes);
  std::string sealed = body;
  PutLittle(sealed, ChecksumOf(body), 4);
  return sealed;
}

// Bytes in memory as a ByteReader; a read that touches FailFrom or past
// fails, as a read error would.
struct MemoryBytes {
  std::string Bytes;
  std::int64_t FailFrom = INT64_MAX;

  static bool ReadAt(void* context, std::int64_t offset, std::uint8_t* into, std::size_t count) {
    const auto* self = static_cast<const MemoryBytes*>(context);
    auto size = static_cast<std::int64_t>(self->Bytes.size());
    auto n = static_cast<std::int64_t>(count);
    if (offset < 0 || n > size - offset) return false;
    if (count > 0 && offset + n > self->FailFrom) return false;
    if (count > 0) std::memcpy(into, self->Bytes.data() + offset, count);
    return true;
  }

  ByteReader Reader() {
    ByteReader reader;
    reader.Read = &MemoryBytes::ReadAt;
    reader.Context = this;
    reader.Size = static_cast<std::int64_t>(Bytes.size());
    return reader;
  }
};

}  // namespace marvek::formats::testing
