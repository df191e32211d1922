// SPDX-License-Identifier: MIT
// The type registry: one process-wide chain of StreamTypeRecords, newest at
// the head. Lookups walk from the head, so the newest match wins.
//
// PutObject and GetObject write and read object records
// (formats/object_record.h). PutObject matches the object's exact dynamic type
// (typeid), never a registered base; GetObject hands the Loader the ClassInfo
// of the record it found the TypeId in, so one loader serves several
// classes. Neither tests the status itself: the stream does nothing once in
// error. Both report a record deeper than MaxObjectNesting as NestingTooDeep
// with its TypeId, after its TypeId is read or before anything of it is
// written (PutObject in every state, as for an unregistered class). A class identity is its std::type_info;
// as the ErrorDetail of UnregisteredClass it is the low 16 bits of its hash (ClassIdentityDetail).
//
// RegisterStreamType ends the run with failure 212 for a record outside the
// program's static data (between __executable_start and _end), for TypeId 0,
// a record without class, loader or storer, and a TypeId already registered
// (the same record twice included). One class may have several TypeIds.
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

}  // namespace marvek
