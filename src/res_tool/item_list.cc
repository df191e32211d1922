// SPDX-License-Identifier: MIT
#include "res_tool/item_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/counted_string.h"
#include "base/heap.h"
#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "files/read_open.h"
#include "formats/coding.h"
#include "res_tool/problem_lines.h"
#include "tool_common/item_list_line.h"

namespace marvek {
namespace {

// Keeps pairs of text name and key packed one behind another in a growing byte block, with a
// second block of offsets that finds pair i. AddFromList reads a whole list file and cuts it into
// lines; AddListLine splits a line at its TAB, decodes both fields and hands them to Add, which
// takes room through Reserve before it writes. Text and Key work out their views from the stored
// lengths. Those views point into the block, so an Add that makes it grow may leave earlier ones
// dangling.
constexpr std::size_t kPairFixedBytes = 4;  // name length (2), NUL, key length

// The whole file at path in a heap block of size bytes; null with errno set
// when it cannot be read. The file is reached as the outputs are: a
// stranger's link in a shared sticky folder is not followed (entry then
// tells it).
std::uint8_t* ReadWhole(const char* path, std::size_t& size, FolderEntry& entry) {
  int handle = OpenToRead(path, O_RDONLY | O_CLOEXEC, entry);
  if (handle < 0) return nullptr;
  struct stat info {};
  if (OsFstat(handle, &info) != 0) {
    int error = errno;
    OsClose(handle);
    errno = error;
    return nullptr;
  }
  std::size_t capacity = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 4096;
  auto* block = static_cast<std::uint8_t*>(Allocate(capacity));
  size = 0;
  for (;;) {
    if (size == capacity) {  // grown since it was asked for, or no size known
      block = static_cast<std::uint8_t*>(Resize(block, capacity, capacity * 2));
      capacity *= 2;
    }
    ssize_t got = OsRead(handle, block + size, capacity - size);
    if (got < 0) {
      int error = errno;
      Release(block, capacity);
      OsClose(handle);
      errno = error;
      return nullptr;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  OsClose(handle);
  block = static_cast<std::uint8_t*>(Resize(block, capacity, size + 1));
  return block;
}

}  // namespace

ItemList::~ItemList() {
  if (bytes_ != nullptr) Release(bytes_, capacity_);
  if (starts_ != nullptr) Release(starts_, static_cast<std::size_t>(startsCapacity_) * sizeof *starts_);
}

void ItemList::Reserve(std::size_t bytes) {
  if (used_ + bytes > capacity_) {
    // Doubles until the pair fits: with 4096 bytes held, 4000 used and 5000 asked for, 8192 is
    // still short of 9000, so 16384 is taken.
    std::size_t wanted = capacity_ == 0 ? 4096 : capacity_ * 2;
    while (wanted < used_ + bytes) wanted *= 2;
    bytes_ =
        static_cast<std::uint8_t*>(bytes_ == nullptr ? Allocate(wanted) : Resize(bytes_, capacity_, wanted));
    capacity_ = wanted;
  }
  // Makes room for one more start only, so each pair needs its own call.
  if (count_ == startsCapacity_) {
    int wanted = startsCapacity_ == 0 ? 256 : startsCapacity_ * 2;
    std::size_t old = static_cast<std::size_t>(startsCapacity_) * sizeof *starts_;
    std::size_t grown = static_cast<std::size_t>(wanted) * sizeof *starts_;
    starts_ = static_cast<std::uint32_t*>(starts_ == nullptr ? Allocate(grown) : Resize(starts_, old, grown));
    startsCapacity_ = wanted;
  }
}

void ItemList::Add(std::string_view text, std::string_view key) {
  Reserve(kPairFixedBytes + text.size() + key.size());
  starts_[count_++] = static_cast<std::uint32_t>(used_);
  std::uint8_t* at = bytes_ + used_;
  PutUint16(at, static_cast<std::uint16_t>(text.size()));
  std::memcpy(at + 2, text.data(), text.size());
  at[2 + text.size()] = 0;
  at[3 + text.size()] = static_cast<std::uint8_t>(key.size());
  std::memcpy(at + 4 + text.size(), key.data(), key.size());
  used_ += kPairFixedBytes + text.size() + key.size();
}

std::string_view ItemList::Text(int i) const {
  const std::uint8_t* at = bytes_ + starts_[i];
  return {reinterpret_cast<const char*>(at + 2), GetUint16(at)};
}

std::string_view ItemList::Key(int i) const {
  std::string_view text = Text(i);
  const auto* at = reinterpret_cast<const std::uint8_t*>(text.data() + text.size() + 1);
  return {reinterpret_cast<const char*>(at + 1), at[0]};
}

bool ItemList::AddListLine(std::string_view line, std::string_view& problem) {
  ItemListLine read;
  if (!ReadItemListLine(line, read, problem)) return false;
  Add(read.TextView(), read.KeyView());
  return true;
}

bool ItemList::AddFromList(const char* path, TextWriter& err) {
  std::size_t size = 0;
  FolderEntry entry;
  std::uint8_t* whole = ReadWhole(path, size, entry);
  if (whole == nullptr) {
    int error = errno;
    if (entry.LinkRefused()) {
      StartLinkNotFollowed(err, path, entry.Path());
    } else {
      StartProblem(err, path).Put("cannot be read: ");
      err.Put(std::strerror(error));
    }
    err.PutChar('\n');
    return false;
  }
  int countBefore = count_;
  std::size_t usedBefore = used_;
  std::string_view all(reinterpret_cast<const char*>(whole), size);
  long lineNumber = 0;
  bool good = true;
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view problem;
    if (AddListLine(line, problem)) continue;
    err.Put("marvek-res: ");
    err.Put(path);
    err.PutChar('(');
    err.PutDecimal(lineNumber);
    err.Put("): ");
    err.Put(problem);
    err.PutChar('\n');
    good = false;
    break;
  }
  Release(whole, size + 1);
  if (!good) {
    count_ = countBefore;
    used_ = usedBefore;
  }
  return good;
}

}  // namespace marvek
