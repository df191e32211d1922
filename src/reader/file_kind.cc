// SPDX-License-Identifier: MIT
#include "reader/file_kind.h"

#include "formats/coding.h"
#include "formats/object_record.h"
#include "formats/resource_part.h"
#include "reader/fault.h"
#include "reader/part_index.h"
#include "reader/part_walk.h"
#include "reader/record_types.h"

namespace marvek::reader {
namespace {

// Neither a resource part: the first two bytes must be a registered TypeId.
marvek_code ClassifyStream(marvek_file& file, marvek_error* err) {
  std::int64_t size = file.Source.Size();
  if (size < formats::kTypeIdBytes) {
    return Fail(err, MARVEK_E_NOT_MARVEK, 0, "not a resource or stream file: %s",
                size == 0 ? "it is empty" : "it holds a single byte");
  }
  std::uint8_t field[2];
  marvek_code code = file.Source.ReadAt(0, field, sizeof field, err);
  if (code != MARVEK_OK) return code;
  std::uint16_t typeId = GetUint16(field);
  if (typeId == 0 || FindRecordType(typeId) == nullptr) {
    return Fail(err, MARVEK_E_NOT_MARVEK, 0,
                "not a resource or stream file: it holds no resource part, and its first two bytes are no "
                "registered TypeId (%u)",
                typeId);
  }
  file.Kind = MARVEK_STREAM_FILE;
  return MARVEK_OK;
}

// A file's index and trailer are read in one read and kept where they were
// read (ByteSource::KeepTail), from where the part's header says the index
// begins. A header that cannot be read or says nothing sound leaves the
// source as it was: reading the index tells what is wrong, in its words.
void KeepIndexTail(ByteSource& source, std::int32_t base) {
  if (source.Descriptor() < 0 || source.Size() - base < formats::kPartHeaderBytes) return;
  std::uint8_t header[formats::kPartHeaderBytes];
  if (source.ReadAt(base, header, sizeof header, nullptr) != MARVEK_OK) return;
  std::int32_t indexPosition = GetInt32(header + formats::kIndexPositionOffset);
  if (!formats::IndexPositionFits(base, indexPosition)) return;
  source.KeepTail(static_cast<std::int64_t>(base) + indexPosition);
}

}  // namespace

marvek_code ClassifyFile(marvek_file& file, marvek_error* err) {
  WalkEnd end;
  marvek_code code = WalkToPart(file.Source, end, err);
  if (code != MARVEK_OK) return code;
  if (!end.Found && end.PassedExecutable) {
    formats::RefusalFacts facts;
    facts.Reason = formats::PartRefusal::WalkInsideExecutable;
    facts.At = end.Position;
    return FailRefusal(err, MARVEK_E_NOT_MARVEK, facts, "not a resource or stream file: ");
  }
  if (!end.Found) return ClassifyStream(file, err);
  file.Kind = MARVEK_RESOURCE_FILE;
  KeepIndexTail(file.Source, end.Position);
  code = ReadPartIndex(file.Source, end.Position, file.Index, err);
  // A part that does not open still tells where it stands.
  if (code != MARVEK_OK) file.Index.Base = end.Position;
  return code;
}

}  // namespace marvek::reader
