// SPDX-License-Identifier: MIT
// StreamableObject: the base of every object with virtual operations.
//
// Its class link is the identity of its most derived class, held by the
// object's dynamic type (typeid), with no field of its own. A ClassInfo
// describes one class for the type registry: its type identity, its name,
// and how to make a blank heap object of it, so that a loader shared by
// several classes builds the class its record names.
//
// Every field of a streamable class has a zero (or null) default
// initializer, so all counts are 0 and all references null before a derived
// constructor sets its own. Heap objects go through the system heap
// (base/heap.h) with their class's exact size, released with it by delete
// through the virtual destructor; objects in static or automatic storage
// are destroyed without a release. Objects are never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "base/heap.h"

namespace marvek {

class StreamableObject;

struct ClassInfo {
  const std::type_info* Type;
  const char* Name;
  StreamableObject* (*MakeBlank)();
};

class StreamableObject {
 public:
  StreamableObject() = default;
  StreamableObject(const StreamableObject&) = delete;
  StreamableObject& operator=(const StreamableObject&) = delete;
  virtual ~StreamableObject() = default;

  static void* operator new(std::size_t size) { return Allocate(size); }
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* block, std::size_t size) { Release(block, size); }
  static void operator delete(void*, void*) noexcept {}
};

// The class link of an object: the identity of its most derived class.
inline const std::type_info& ClassLinkOf(const StreamableObject& object) { return typeid(object); }

// The ClassInfo of a concrete class T; T must be default-constructible.
template <class T>
const ClassInfo* ClassOf(const char* name) {
  static const ClassInfo info{&typeid(T), name, []() -> StreamableObject* { return new T(); }};
  return &info;
}

}  // namespace marvek
