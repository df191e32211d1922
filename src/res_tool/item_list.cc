// SPDX-License-Identifier: MIT
#include "res_tool/item_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/counted_string.h"
#include "base/heap.h"
#include "base/os_calls.h"
#include "formats/coding.h"
#include "res_tool/problem_lines.h"

namespace marvek {
namespace {

constexpr std::size_t kPairFixedBytes = 4;  // name length (2), NUL, key length

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of field into out (at least field.size() bytes);
// false, naming the problem, for a backslash that starts no escape.
bool Unescape(std::string_view field, char* out, std::size_t& length, std::string_view& problem) {
  length = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      out[length++] = c;
      continue;
    }
    char next = i + 1 < field.size() ? field[i + 1] : '\0';
    ++i;
    switch (next) {
      case '\\':
        out[length++] = '\\';
        break;
      case 't':
        out[length++] = '\t';
        break;
      case 'n':
        out[length++] = '\n';
        break;
      case 'r':
        out[length++] = '\r';
        break;
      case 'x': {
        int high = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
        int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
          problem = "\\x is not followed by two hexadecimal digits";
          return false;
        }
        out[length++] = static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        problem = "a backslash starts no escape (\\\\, \\t, \\n, \\r or \\xHH)";
        return false;
    }
  }
  return true;
}

// The whole file at path in a heap block of size bytes; null with errno set
// when it cannot be read.
std::uint8_t* ReadWhole(const char* path, std::size_t& size) {
  int handle = OsOpen(path, O_RDONLY);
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
    std::size_t wanted = capacity_ == 0 ? 4096 : capacity_ * 2;
    while (wanted < used_ + bytes) wanted *= 2;
    bytes_ =
        static_cast<std::uint8_t*>(bytes_ == nullptr ? Allocate(wanted) : Resize(bytes_, capacity_, wanted));
    capacity_ = wanted;
  }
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
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) {
    problem = "no TAB between the text and the key";
    return false;
  }
  std::string_view textField = line.substr(0, tab);
  std::string_view keyField = line.substr(tab + 1);
  if (keyField.find('\t') != std::string_view::npos) {
    problem = "more than one TAB (a TAB in a name or a key is written \\t)";
    return false;
  }
  std::size_t textLength = 0;
  std::size_t keyLength = 0;
  if (textField.size() > kFileNameCapacity * 4 || keyField.size() > kLineCapacity * 4) {
    problem = textField.size() > kFileNameCapacity * 4 ? "a text name is at most 4095 bytes long"
                                                       : "a key is at most 255 bytes long";
    return false;
  }
  // Escapes only shorten a field: a field of four times the most bytes
  // may still decode into few enough.
  char textOut[kFileNameCapacity * 4];
  char keyOut[kLineCapacity * 4];
  if (!Unescape(textField, textOut, textLength, problem) || !Unescape(keyField, keyOut, keyLength, problem))
    return false;
  if (textLength == 0) {
    problem = "no text name before the TAB";
    return false;
  }
  if (textLength > kFileNameCapacity) {
    problem = "a text name is at most 4095 bytes long";
    return false;
  }
  if (keyLength > kLineCapacity) {
    problem = "a key is at most 255 bytes long";
    return false;
  }
  Add({textOut, textLength}, {keyOut, keyLength});
  return true;
}

bool ItemList::AddFromList(const char* path, TextWriter& err) {
  std::size_t size = 0;
  std::uint8_t* whole = ReadWhole(path, size);
  if (whole == nullptr) {
    int error = errno;
    StartProblem(err, path).Put("cannot be read: ");
    err.Put(std::strerror(error));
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
