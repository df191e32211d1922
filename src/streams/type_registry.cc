// SPDX-License-Identifier: MIT
#include "streams/type_registry.h"

#include "base/run_end.h"
#include "formats/coding.h"

extern "C" {
// Start of the image and end of its static data (bss), from the linker.
extern const char __executable_start;
extern char _end;
}

namespace marvek {
namespace {

constexpr int kRegistrationError = 212;

StreamTypeRecord* head = nullptr;

bool InStaticData(const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  return at >= reinterpret_cast<std::uintptr_t>(&__executable_start) &&
         at < reinterpret_cast<std::uintptr_t>(&_end);
}

// A record that PutObject or GetObject could not use (no class, no loader or
// no storer) would crash the first transfer of its type; it is refused here,
// like a record with TypeId 0.
bool IsComplete(const StreamTypeRecord& record) {
  return record.TypeId != 0 && record.ClassLink != nullptr && record.ClassLink->Type != nullptr &&
         record.Loader != nullptr && record.Storer != nullptr;
}

}  // namespace

__attribute__((noinline)) void RegisterStreamType(StreamTypeRecord* record) {
  if (!InStaticData(record) || !IsComplete(*record)) RunFailureAt(kRegistrationError, FailureCaller());
  // The chain is searched before the record is linked, so that a record
  // registered a second time cannot turn the chain into a loop.
  for (const StreamTypeRecord* r = head; r != nullptr; r = r->NextRecord) {
    if (r->TypeId == record->TypeId) RunFailureAt(kRegistrationError, FailureCaller());
  }
  record->NextRecord = head;
  head = record;
}

const StreamTypeRecord* FirstTypeRecord() { return head; }

const StreamTypeRecord* FindTypeRecord(std::uint16_t typeId) {
  for (const StreamTypeRecord* r = head; r != nullptr; r = r->NextRecord) {
    if (r->TypeId == typeId) return r;
  }
  return nullptr;
}

std::int16_t ClassIdentityDetail(const std::type_info& type) {
  return static_cast<std::int16_t>(type.hash_code() & 0xFFFF);
}

namespace {

// Records nested in the bodies of records being read, and being written;
// one thread only.
int readNesting = 0;
int writeNesting = 0;

}  // namespace

StreamableObject* Stream::GetObject() {
  int& nesting = readNesting;
  std::uint8_t field[2];
  Read(field, 2);
  std::uint16_t typeId = GetUint16(field);
  if (typeId == 0) return nullptr;
  const StreamTypeRecord* record = FindTypeRecord(typeId);
  if (record == nullptr) {
    ReportError(UnknownTypeId, static_cast<std::int16_t>(typeId));
    return nullptr;
  }
  if (nesting >= MaxObjectNesting) {
    ReportError(NestingTooDeep, static_cast<std::int16_t>(typeId));
    return nullptr;
  }
  ++nesting;
  StreamableObject* object = record->Loader(record->ClassLink, *this);
  --nesting;
  return object;
}

void Stream::PutObject(StreamableObject* object) {
  std::uint8_t field[2] = {0, 0};
  if (object == nullptr) {
    Write(field, 2);
    return;
  }
  const std::type_info& type = ClassLinkOf(*object);
  const StreamTypeRecord* record = head;
  while (record != nullptr && *record->ClassLink->Type != type) record = record->NextRecord;
  if (record == nullptr) {
    ReportError(UnregisteredClass, ClassIdentityDetail(type));
    return;
  }
  // What GetObject would refuse to read back is not written: the record that
  // would stand one level past the bound is reported, like an unregistered
  // class, and nothing of it reaches the stream.
  if (writeNesting >= MaxObjectNesting) {
    ReportError(NestingTooDeep, static_cast<std::int16_t>(record->TypeId));
    return;
  }
  PutUint16(field, record->TypeId);
  Write(field, 2);
  ++writeNesting;
  record->Storer(*object, *this);
  --writeNesting;
}

}  // namespace marvek

// Empties the chain, for a test program that builds a registry of its own
// (and so registers none of the system's types). No program may empty it,
// so only tests/support/process_state.h declares it.
namespace marvek::internal {

void EmptyTypeRegistry() { head = nullptr; }

}  // namespace marvek::internal
