// The type registry: one process-wide chain of StreamTypeRecords, newest at
// the head. Lookups walk from the head, so the newest match wins.
//
// Object record: TypeId (unsigned 16-bit, little-endian; 0 is the null object
// and nothing follows), then the body that the class's Storer writes and its
// Loader reads. PutObject matches the object's exact class; GetObject builds
// an object of the class named by the record it found the TypeId in.
//
// Records are static data of the program. RegisterStreamType ends the run
// with failure 212 for a record outside the program's static data (its
// address outside the image's data and bss), for TypeId 0, and for a TypeId
// already registered.
#pragma once

#include <cstdint>

#include "streams/stream.h"

namespace marvek {

struct StreamTypeRecord {
  std::uint16_t TypeId;
  const ClassInfo* ClassLink;
  // Builds a new heap object of the class cls and reads its body.
  StreamableObject* (*Loader)(const ClassInfo* cls, Stream& stream);
  // Writes the object's body.
  void (*Storer)(StreamableObject& object, Stream& stream);
  StreamTypeRecord* NextRecord;
};

void RegisterStreamType(StreamTypeRecord* record);

// Head of the chain, for walking it.
const StreamTypeRecord* FirstTypeRecord();
const StreamTypeRecord* FindTypeRecord(std::uint16_t typeId);

// The 16-bit identity of a class given as ErrorDetail for UnregisteredClass.
std::int16_t ClassIdentityDetail(const std::type_info& type);

// Empties the chain; for tests that build their own registry.
void ResetTypeRegistryForTesting();

}  // namespace marvek
