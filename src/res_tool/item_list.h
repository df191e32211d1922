// SPDX-License-Identifier: MIT
// The items of a build or an add: pairs of a text file's name and a key, in
// the order given, from the command line and from item lists.
//
// An item list holds one pair a line, as tool_common/item_list_line.h
// tells; empty lines are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

class ItemList {
 public:
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList();

  // The name must be 1 to 4095 bytes long, the key at most 255.
  void Add(std::string_view text, std::string_view key);
  // Adds the pairs of the item list at path. False after telling err what
  // is wrong with it ("marvek-res: LIST(LINE): ..."), adding none of them.
  bool AddFromList(const char* path, TextWriter& err);

  int Count() const { return count_; }
  // The text's name, NUL-terminated behind the view.
  std::string_view Text(int i) const;
  std::string_view Key(int i) const;

 private:
  bool AddListLine(std::string_view line, std::string_view& problem);
  void Reserve(std::size_t bytes);

  // Each pair as a 16-bit name length, the name, a NUL, a length byte and
  // the key; starts_ tells where each pair begins.
  std::uint8_t* bytes_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::uint32_t* starts_ = nullptr;
  int count_ = 0;
  int startsCapacity_ = 0;
};

}  // namespace marvek
