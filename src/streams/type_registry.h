// SPDX-License-Identifier: MIT
// The type registry: one process-wide chain of StreamTypeRecords, newest at
// the head. Lookups walk from the head, so the newest match wins.
//
// Object record: TypeId (unsigned 16-bit, little-endian; 0 is the null object
// and nothing follows), then the body that the class's Storer writes and its
// Loader reads. PutObject matches the object's exact dynamic type (typeid):
// an object of a class derived from a registered class is not found through
// its base. GetObject hands the Loader the ClassInfo of the record it found
// the TypeId in, so one loader serves several classes. Neither makes a status
// test of its own; they rely on the stream doing nothing once in error.
//
// Both refuse the same nesting: a record that would stand more than
// MaxObjectNesting levels deep is reported as NestingTooDeep with its TypeId
// (GetObject after reading that TypeId, PutObject before writing anything of
// it, in every state, as it reports an unregistered class).
//
// A class identity is its std::type_info; the ClassInfo in a record is its
// ClassLink. As the 16-bit ErrorDetail of UnregisteredClass it is the low
// 16 bits of the type's hash code (ClassIdentityDetail).
//
// Records are static data of the program: their address must lie between
// the linker symbols __executable_start and _end (the image with its data
// and bss); a record on the heap or the stack is refused. RegisterStreamType
// ends the run with failure 212 for such a record, for TypeId 0, for a
// record without class, loader or storer, and for a TypeId already
// registered (the same record registered twice included). Only the TypeId
// must be unique: one class may be registered under several TypeIds.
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
