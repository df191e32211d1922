// marvek.hpp: the C++17 face of marvek.h. Value types and RAII over the same
// code; nothing throws: every operation that can fail returns a Result that
// carries either its value or an Error (code, byte offset, message). Only
// Lines() and Keys() allocate (a vector of views); Line(i) and Key(i) give
// the same without allocating.
//
//   auto file = marvek::File::Open("app.res");
//   if (!file) { std::cerr << file.error().message << '\n'; return 1; }
//   auto help = file->LoadList("Help");
//   if (help) for (std::string_view line : help->Lines()) ...
#ifndef MARVEK_MARVEK_HPP
#define MARVEK_MARVEK_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marvek/marvek.h"

namespace marvek {

// A failure: its code, the byte offset where it was met (-1: nowhere in
// particular) and the message, held in place so that making an Error never
// allocates.
struct Error {
  marvek_code code = MARVEK_OK;
  std::int64_t offset = -1;
  char message[sizeof(marvek_error{}.message)] = {};

  static Error From(const marvek_error& error) {
    Error made;
    made.code = error.code;
    made.offset = error.offset;
    for (std::size_t i = 0; i + 1 < sizeof made.message && error.message[i] != '\0'; ++i) {
      made.message[i] = error.message[i];
    }
    return made;
  }
};

// Either a value or the Error that kept it from being made; value(), * and
// -> only when ok().
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  explicit operator bool() const { return value_.has_value(); }
  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

// A loaded item's record and, for a string list, its lines. Move-only;
// the bytes stay valid as long as the Record, whatever happens to its File.
class Record {
 public:
  explicit Record(marvek_item* item) : item_(item) {}
  Record(Record&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
  Record& operator=(Record&& other) noexcept {
    std::swap(item_, other.item_);
    return *this;
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { marvek_item_free(item_); }

  std::uint16_t TypeId() const { return marvek_item_type_id(item_); }
  std::string_view TypeName() const { return marvek_item_type_name(item_); }
  std::int64_t Offset() const { return marvek_item_offset(item_); }
  std::string_view Bytes() const {
    std::size_t length = 0;
    const std::uint8_t* bytes = marvek_item_record(item_, &length);
    return {reinterpret_cast<const char*>(bytes), length};
  }

  std::size_t Count() const { return marvek_list_count(item_); }
  std::int16_t Capacity() const { return marvek_list_capacity(item_); }
  std::int16_t GrowthStep() const { return marvek_list_growth_step(item_); }
  std::string_view Line(std::size_t index) const {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    if (marvek_list_line(item_, index, &bytes, &length) != MARVEK_OK) return {};
    return {reinterpret_cast<const char*>(bytes), length};
  }
  std::vector<std::string_view> Lines() const {
    std::vector<std::string_view> lines;
    lines.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) lines.push_back(Line(i));
    return lines;
  }

 private:
  marvek_item* item_;
};

// An opened resource or stream file. Move-only; closes on destruction.
class File {
 public:
  static Result<File> Open(const char* path) {
    marvek_error error{};
    marvek_file* file = nullptr;
    if (marvek_open_path(path, &file, &error) != MARVEK_OK) return Error::From(error);
    return File(file);
  }
  static Result<File> Open(const std::string& path) { return Open(path.c_str()); }
  // The bytes must stay unchanged as long as the File.
  static Result<File> FromMemory(const void* data, std::size_t size) {
    marvek_error error{};
    marvek_file* file = nullptr;
    if (marvek_open_memory(data, size, &file, &error) != MARVEK_OK) return Error::From(error);
    return File(file);
  }

  File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    std::swap(file_, other.file_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { marvek_close(file_); }

  bool IsResourceFile() const { return marvek_file_kind(file_) == MARVEK_RESOURCE_FILE; }
  std::int64_t PartOffset() const { return marvek_part_offset(file_); }
  std::uint64_t BytesRead() const { return marvek_bytes_read(file_); }

  std::size_t ItemCount() const { return marvek_item_count(file_); }
  std::string_view Key(std::size_t index) const {
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    if (marvek_item_key(file_, index, &key, &length) != MARVEK_OK) return {};
    return {reinterpret_cast<const char*>(key), length};
  }
  std::vector<std::string_view> Keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(ItemCount());
    for (std::size_t i = 0; i < ItemCount(); ++i) keys.push_back(Key(i));
    return keys;
  }
  Result<std::size_t> Find(std::string_view key) const {
    marvek_error error{};
    std::size_t index = 0;
    if (marvek_find_item(file_, key.data(), key.size(), &index, &error) != MARVEK_OK)
      return Error::From(error);
    return index;
  }

  // By index (MARVEK_STREAM_OBJECT for a stream file's object) or by key.
  Result<Record> LoadList(std::size_t index) { return Load(index, marvek_load_list); }
  Result<Record> LoadRecord(std::size_t index) { return Load(index, marvek_load_record); }
  Result<Record> LoadList(std::string_view key) {
    Result<std::size_t> index = Find(key);
    if (!index) return index.error();
    return LoadList(*index);
  }
  // The stream file's object.
  Result<Record> LoadStreamList() { return LoadList(MARVEK_STREAM_OBJECT); }

 private:
  explicit File(marvek_file* file) : file_(file) {}
  using Loader = marvek_code (*)(marvek_file*, std::size_t, marvek_item**, marvek_error*);
  Result<Record> Load(std::size_t index, Loader loader) {
    marvek_error error{};
    marvek_item* item = nullptr;
    if (loader(file_, index, &item, &error) != MARVEK_OK) return Error::From(error);
    return Record(item);
  }

  marvek_file* file_;
};

}  // namespace marvek

#endif  // MARVEK_MARVEK_HPP
