// Helpers for the stream tests: an in-memory stream that counts its calls,
// and a temporary folder with small file helpers.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "streams/stream.h"

namespace marvek::testing {

// A stream over a byte string that keeps the contract of every concrete
// stream (no transfer once in error, a short read leaves the buffer zero)
// and counts how often each operation is called, so that tests can show
// how many transfers an operation makes and that nothing reaches the bytes
// once the stream is in error.
class CountingStream : public Stream {
 public:
  CountingStream() = default;
  explicit CountingStream(std::string bytes) : Bytes(std::move(bytes)) {}

  void ReportError(std::int16_t code, std::int16_t detail) override {
    ++Reports;
    Stream::ReportError(code, detail);
  }
  std::int32_t Position() override {
    if (Status != Ok) return -1;
    return Offset;
  }
  std::int32_t Size() override {
    if (Status != Ok) return -1;
    return static_cast<std::int32_t>(Bytes.size());
  }
  void Read(void* buffer, std::uint16_t count) override {
    ++Reads;
    if (Status != Ok) {
      std::memset(buffer, 0, count);
      return;
    }
    if (static_cast<std::size_t>(Offset) + count > Bytes.size()) {
      Offset = static_cast<std::int32_t>(Bytes.size());
      std::memset(buffer, 0, count);
      ReportError(ShortRead, 0);
      return;
    }
    std::memcpy(buffer, Bytes.data() + Offset, count);
    Offset += count;
  }
  void Seek(std::int32_t position) override {
    ++Seeks;
    if (Status != Ok) return;
    Offset = position < 0 ? 0 : position;
  }
  void Truncate() override {
    if (Status != Ok) return;
    Bytes.resize(static_cast<std::size_t>(Offset));
  }
  void Write(const void* buffer, std::uint16_t count) override {
    ++Writes;
    if (Status != Ok) return;
    if (Bytes.size() < static_cast<std::size_t>(Offset) + count) Bytes.resize(Offset + count);
    std::memcpy(Bytes.data() + Offset, buffer, count);
    Offset += count;
  }

  std::string Bytes;
  std::int32_t Offset = 0;
  int Reads = 0;
  int Writes = 0;
  int Seeks = 0;
  int Reports = 0;
};

// A fresh folder under /tmp, removed with its files when the object goes.
// Its path is short, so names of 79 bytes and more fit below it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/mvk-h2-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
          std::string name = entry->d_name;
          if (name != "." && name != "..") RemoveTree(path + "/" + name);
        }
        ::closedir(dir);
      }
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
  std::string path_;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Bytes from a list of byte values, for readable expectations.
inline std::string ByteString(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

}  // namespace marvek::testing
