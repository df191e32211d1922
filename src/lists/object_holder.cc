// SPDX-License-Identifier: MIT
#include "lists/object_holder.h"

namespace marvek {

ObjectHolder::~ObjectHolder() { delete HeldObject; }

void ObjectHolder::LoadFromStream(Stream& stream) {
  // A holder loaded over gives up what it held, so nothing is lost.
  delete HeldObject;
  HeldObject = nullptr;
  stream.Read(&OmitObject, 1);
  if (OmitObject == 0) HeldObject = stream.GetObject();
}

void ObjectHolder::StoreToStream(Stream& stream) {
  stream.Write(&OmitObject, 1);
  if (OmitObject == 0) stream.PutObject(HeldObject);
}

StreamableObject* LoadObjectHolder(const ClassInfo* cls, Stream& stream) {
  StreamableObject* object = cls->MakeBlank();
  static_cast<ObjectHolder*>(object)->LoadFromStream(stream);
  return object;
}

void StoreObjectHolder(StreamableObject& object, Stream& stream) {
  static_cast<ObjectHolder&>(object).StoreToStream(stream);
}

}  // namespace marvek
