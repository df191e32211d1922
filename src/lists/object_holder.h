// SPDX-License-Identifier: MIT
// ObjectHolder (TypeId 20024): one owned object and a flag that keeps it out
// of the stream form. Stream form: the byte OmitObject, then, only when it is
// 0, HeldObject as one object record (null as 00 00). The holder destroys its
// object whatever OmitObject says.
#pragma once

#include <cstdint>

#include "streams/stream.h"

namespace marvek {

class ObjectHolder : public StreamableObject {
 public:
  ObjectHolder() = default;
  ~ObjectHolder() override;

  void LoadFromStream(Stream& stream);
  void StoreToStream(Stream& stream);

  std::uint8_t OmitObject = 0;
  StreamableObject* HeldObject = nullptr;
};

StreamableObject* LoadObjectHolder(const ClassInfo* cls, Stream& stream);
void StoreObjectHolder(StreamableObject& object, Stream& stream);

}  // namespace marvek
