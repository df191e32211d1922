// SPDX-License-Identifier: MIT
#include "lists/list_registration.h"

#include "collections/item_collection.h"
#include "lists/bounded_list.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "lists/stack_list.h"
#include "lists/string_list.h"
#include "streams/type_registry.h"

namespace marvek {
namespace {

// Ties five list types to their stream form: each record pairs a TypeId with its load and store
// functions, and RegisterListTypes adds the class link and hands the record over by address. The
// records have static storage, so those addresses stay valid after registration. The first four
// share ItemCollection's functions; where items differ in form, as in StringList, virtual
// overrides make the difference.
StreamTypeRecord stackListRecord{20020, nullptr, LoadItemCollection, StoreItemCollection, nullptr};
StreamTypeRecord queueListRecord{20021, nullptr, LoadItemCollection, StoreItemCollection, nullptr};
StreamTypeRecord boundedListRecord{20022, nullptr, LoadItemCollection, StoreItemCollection, nullptr};
StreamTypeRecord stringListRecord{20023, nullptr, LoadItemCollection, StoreItemCollection, nullptr};
StreamTypeRecord objectHolderRecord{20024, nullptr, LoadObjectHolder, StoreObjectHolder, nullptr};

}  // namespace

void RegisterListTypes() {
  // Class links are set here, not at static initialisation, so the records
  // are complete whatever the order of initialisation.
  stackListRecord.ClassLink = ClassOf<StackList>("StackList");
  queueListRecord.ClassLink = ClassOf<QueueList>("QueueList");
  boundedListRecord.ClassLink = ClassOf<BoundedList>("BoundedList");
  stringListRecord.ClassLink = ClassOf<StringList>("StringList");
  objectHolderRecord.ClassLink = ClassOf<ObjectHolder>("ObjectHolder");
  // Registered only after the links are set, so no record is handed over incomplete.
  RegisterStreamType(&stackListRecord);
  RegisterStreamType(&queueListRecord);
  RegisterStreamType(&boundedListRecord);
  RegisterStreamType(&stringListRecord);
  RegisterStreamType(&objectHolderRecord);
}

}  // namespace marvek
