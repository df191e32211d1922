// SPDX-License-Identifier: MIT
// marvek.hpp: the C++17 face of marvek.h. Value types and RAII over the same
// code; nothing throws: every operation that can fail returns a Result that
// carries either its value or an Error (code, byte offset, message).
//
//   auto file = marvek::File::Open("app.res");
//   if (!file) { std::cerr << file.error().message << '\n'; return 1; }
//   auto help = file->LoadList("Help");
//   if (help) for (std::string_view line : help->EachLine()) ...
//
// Lifetimes. A key view (Key, Keys, EachKey) lives as long as the File it
// came from; a line or byte view (Line, Lines, EachLine, Bytes) as long as
// the Record, which does not depend on its File (nor, unless the File was
// opened InPlace, on the bytes it was opened from). Asking a temporary for a
// view does not compile: those accessors are deleted on rvalues, and so are
// -> and * on a temporary Result (whose value would die at the end of the
// statement; take the Result into a variable first, or move the value out
// with std::move(result).value()). A File opened with InPlace points into
// the caller's bytes, and so do its Records: the bytes must outlive both.
//
// A Result asked for its value while it holds an Error ends the process
// with the error's message (std::abort), never undefined behaviour: test it
// first. Line(i) and Key(i) answer std::nullopt outside the list, never an
// empty view that would pass for an empty line. EachLine() and EachKey()
// iterate without allocating; Lines() and Keys() make a vector of views.
#ifndef MARVEK_MARVEK_HPP
#define MARVEK_MARVEK_HPP

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marvek/marvek.h"

namespace marvek {

// A failure: its code, the byte offset where it was met (-1: nowhere in
// particular), the message, held in place so that making an Error never
// allocates, and for MARVEK_E_IO the errno of the call that failed.
struct Error {
  marvek_code code = MARVEK_OK;
  std::int64_t offset = -1;
  char message[sizeof(marvek_error{}.message)] = {};
  int system_error = 0;

  static Error From(const marvek_error& error) {
    Error made;
    made.code = error.code;
    made.offset = error.offset;
    for (std::size_t i = 0; i + 1 < sizeof made.message && error.message[i] != '\0'; ++i) {
      made.message[i] = error.message[i];
    }
    made.system_error = marvek_error_errno(&error);
    return made;
  }
};

// Either a value or the Error that kept it from being made. value(), * and
// -> check first: on an Error they end the process with its message.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  explicit operator bool() const { return value_.has_value(); }
  [[nodiscard]] bool ok() const { return value_.has_value(); }

  [[nodiscard]] T& value() & { return Checked(); }
  [[nodiscard]] const T& value() const& { return Checked(); }
  // Moves the value out of a temporary Result, so nothing refers into it.
  [[nodiscard]] T value() && { return std::move(Checked()); }
  T* operator->() & { return &Checked(); }
  const T* operator->() const& { return &Checked(); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  // The value of a temporary dies with it at the end of the statement.
  void operator->() const&& = delete;
  void operator*() const&& = delete;

  [[nodiscard]] const Error& error() const { return error_; }

 private:
  T& Checked() const {
    if (!value_.has_value()) {
      std::fprintf(stderr, "marvek::Result: the value of a failed result was asked for: %s: %s\n",
                   marvek_code_name(error_.code), error_.message);
      std::abort();
    }
    return const_cast<T&>(*value_);  // NOLINT: one check for the const and non-const faces
  }

  std::optional<T> value_;
  Error error_;
};

// The views count of an owner hands out one by one: index 0 to Count() - 1,
// each by At(i). Input iteration, no allocation.
template <typename Owner>
class ViewRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator(const Owner* owner, std::size_t at) : owner_(owner), at_(at) {}
    std::string_view operator*() const { return owner_->At(at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const Owner* owner_;
    std::size_t at_;
  };

  explicit ViewRange(const Owner& owner) : owner_(&owner) {}
  iterator begin() const { return iterator(owner_, 0); }
  iterator end() const { return iterator(owner_, owner_->Count()); }
  std::size_t size() const { return owner_->Count(); }

 private:
  const Owner* owner_;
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

  [[nodiscard]] std::uint16_t TypeId() const { return marvek_item_type_id(item_); }
  // A static name: safe on a temporary too.
  [[nodiscard]] std::string_view TypeName() const {
    const char* name = marvek_item_type_name(item_);
    return name == nullptr ? std::string_view() : std::string_view(name);
  }
  [[nodiscard]] std::int64_t Offset() const { return marvek_item_offset(item_); }
  [[nodiscard]] std::string_view Bytes() const& {
    std::size_t length = 0;
    const std::uint8_t* bytes = marvek_item_record(item_, &length);
    return {reinterpret_cast<const char*>(bytes), length};
  }
  void Bytes() const&& = delete;

  [[nodiscard]] std::size_t Count() const { return marvek_list_count(item_); }
  [[nodiscard]] std::int16_t Capacity() const { return marvek_list_capacity(item_); }
  [[nodiscard]] std::int16_t GrowthStep() const { return marvek_list_growth_step(item_); }
  // Line index, or nothing when there is no such line.
  [[nodiscard]] std::optional<std::string_view> Line(std::size_t index) const& {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    if (marvek_list_line(item_, index, &bytes, &length) != MARVEK_OK) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
  }
  void Line(std::size_t) const&& = delete;
  [[nodiscard]] std::vector<std::string_view> Lines() const& {
    std::vector<std::string_view> lines;
    lines.reserve(Count());
    for (std::string_view line : EachLine()) lines.push_back(line);
    return lines;
  }
  void Lines() const&& = delete;
  [[nodiscard]] ViewRange<Record> EachLine() const& { return ViewRange<Record>(*this); }
  void EachLine() const&& = delete;

 private:
  friend class ViewRange<Record>;
  std::string_view At(std::size_t index) const {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    marvek_list_line(item_, index, &bytes, &length);
    return {reinterpret_cast<const char*>(bytes), length};
  }

  marvek_item* item_;
};

// How an open by path or descriptor waits for a store under way.
struct OpenOptions {
  std::uint32_t wait_ms = MARVEK_DEFAULT_WAIT_MS;
  bool no_wait = false;  // MARVEK_E_BUSY at once instead of a wait
};

// An opened resource or stream file. Move-only; closes on destruction.
class File {
 public:
  static Result<File> Open(const char* path, OpenOptions options = {}) {
    marvek_error error{};
    marvek_file* file = nullptr;
    unsigned flags = options.no_wait ? MARVEK_OPEN_NO_WAIT : 0u;
    if (marvek_open_path_with(path, flags, options.wait_ms, &file, &error) != MARVEK_OK)
      return Error::From(error);
    return File(file);
  }
  static Result<File> Open(const std::string& path, OpenOptions options = {}) {
    return Open(path.c_str(), options);
  }
  static Result<File> Open(std::string_view path, OpenOptions options = {}) {
    return Open(std::string(path), options);
  }
  static Result<File> Open(const std::filesystem::path& path, OpenOptions options = {}) {
    return Open(path.c_str(), options);
  }
  // The running program's own file, with the part stored behind it
  // (marvek_open_self).
  static Result<File> OpenSelf() {
    marvek_error error{};
    marvek_file* file = nullptr;
    if (marvek_open_self(&file, &error) != MARVEK_OK) return Error::From(error);
    return File(file);
  }
  // fd stays the caller's, open until the File is gone.
  static Result<File> FromDescriptor(int fd, OpenOptions options = {}) {
    marvek_error error{};
    marvek_file* file = nullptr;
    unsigned flags = options.no_wait ? MARVEK_OPEN_NO_WAIT : 0u;
    if (marvek_open_fd(fd, flags, options.wait_ms, &file, &error) != MARVEK_OK) return Error::From(error);
    return File(file);
  }
  // The bytes must stay unchanged as long as the File; each Record loaded
  // holds a copy of its own.
  static Result<File> FromMemory(const void* data, std::size_t size) { return FromMemoryWith(data, size, 0); }
  // Nothing is copied: the bytes (a buffer compiled into the program, say)
  // must stay unchanged as long as the File and every Record loaded from it.
  static Result<File> InPlace(const void* data, std::size_t size) {
    return FromMemoryWith(data, size, MARVEK_OPEN_IN_PLACE);
  }

  File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    std::swap(file_, other.file_);
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { marvek_close(file_); }

  [[nodiscard]] bool IsResourceFile() const { return marvek_file_kind(file_) == MARVEK_RESOURCE_FILE; }
  [[nodiscard]] std::int64_t PartOffset() const { return marvek_part_offset(file_); }
  [[nodiscard]] std::uint64_t BytesRead() const { return marvek_bytes_read(file_); }
  // Whether the file changed since this File read its index (marvek_changed):
  // to take up the change, open a new File and move it over this one once
  // it has opened,
  //   if (auto changed = texts.Changed(); changed && *changed)
  //     if (auto fresh = marvek::File::Open("app.res")) texts = std::move(*fresh);
  [[nodiscard]] Result<bool> Changed() const {
    int changed = marvek_changed(file_);
    if (changed >= 0) return changed == 1;
    Error error;
    error.system_error = errno;
    error.code = static_cast<marvek_code>(-changed);
    const char kMessage[] = "cannot tell whether the file changed";
    for (std::size_t i = 0; i < sizeof kMessage; ++i) error.message[i] = kMessage[i];
    return error;
  }

  [[nodiscard]] std::size_t ItemCount() const { return marvek_item_count(file_); }
  // Key index, or nothing when there is no such item.
  [[nodiscard]] std::optional<std::string_view> Key(std::size_t index) const& {
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    if (marvek_item_key(file_, index, &key, &length) != MARVEK_OK) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(key), length);
  }
  void Key(std::size_t) const&& = delete;
  [[nodiscard]] std::vector<std::string_view> Keys() const& {
    std::vector<std::string_view> keys;
    keys.reserve(ItemCount());
    for (std::string_view key : EachKey()) keys.push_back(key);
    return keys;
  }
  void Keys() const&& = delete;
  [[nodiscard]] ViewRange<File> EachKey() const& { return ViewRange<File>(*this); }
  void EachKey() const&& = delete;

  [[nodiscard]] Result<std::size_t> Find(std::string_view key) const {
    marvek_error error{};
    std::size_t index = 0;
    if (marvek_find_item(file_, key.data(), key.size(), &index, &error) != MARVEK_OK)
      return Error::From(error);
    return index;
  }
  // The size of the item's record, from the index alone.
  [[nodiscard]] Result<std::uint64_t> ItemSize(std::size_t index) const {
    marvek_error error{};
    std::uint64_t size = 0;
    if (marvek_item_size(file_, index, &size, &error) != MARVEK_OK) return Error::From(error);
    return size;
  }

  // By index (MARVEK_STREAM_OBJECT for a stream file's object) or by key.
  [[nodiscard]] Result<Record> LoadList(std::size_t index) { return Load(index, marvek_load_list); }
  [[nodiscard]] Result<Record> LoadRecord(std::size_t index) { return Load(index, marvek_load_record); }
  [[nodiscard]] Result<Record> LoadList(std::string_view key) {
    Result<std::size_t> index = Find(key);
    if (!index) return index.error();
    return LoadList(*index);
  }
  // The stream file's object.
  [[nodiscard]] Result<Record> LoadStreamList() { return LoadList(MARVEK_STREAM_OBJECT); }

 private:
  friend class ViewRange<File>;
  explicit File(marvek_file* file) : file_(file) {}
  static Result<File> FromMemoryWith(const void* data, std::size_t size, unsigned flags) {
    marvek_error error{};
    marvek_file* file = nullptr;
    if (marvek_open_memory_with(data, size, flags, &file, &error) != MARVEK_OK) return Error::From(error);
    return File(file);
  }
  std::size_t Count() const { return ItemCount(); }
  std::string_view At(std::size_t index) const {
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    marvek_item_key(file_, index, &key, &length);
    return {reinterpret_cast<const char*>(key), length};
  }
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
