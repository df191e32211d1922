#include "reader/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reader/fault.h"

namespace marvek::reader {

ByteSource::~ByteSource() {
  if (fd_ >= 0) close(fd_);
}

marvek_code ByteSource::OpenPath(const char* path, marvek_error* err) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(err, MARVEK_E_IO, -1, "cannot open %s: %s", path, std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    int reason = errno;
    close(fd);
    return Fail(err, MARVEK_E_IO, -1, "cannot read %s: %s", path, std::strerror(reason));
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return Fail(err, MARVEK_E_IO, -1, "cannot read %s: it is a folder", path);
  }
  fd_ = fd;
  size_ = pending_.Find(path, fd, info.st_size) ? pending_.Size() : info.st_size;
  return Succeed(err);
}

void ByteSource::OpenMemory(const std::uint8_t* data, std::size_t size) {
  memory_ = data;
  size_ = static_cast<std::int64_t>(size);
}

marvek_code ByteSource::ReadAt(std::int64_t offset, void* buffer, std::size_t count, marvek_error* err) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) + count > static_cast<std::uint64_t>(size_)) {
    return Fail(err, MARVEK_E_IO, offset, "a read of %zu bytes at offset %lld passes the end of the data",
                count, static_cast<long long>(offset));
  }
  if (fd_ < 0) {
    if (count > 0) std::memcpy(buffer, memory_ + offset, count);
    bytesRead_.fetch_add(count, std::memory_order_relaxed);
    return MARVEK_OK;
  }
  if (pending_.Active()) {
    if (!pending_.Read(fd_, offset, buffer, count)) {
      return Fail(err, MARVEK_E_IO, offset, "reading %zu bytes at offset %lld failed: %s", count,
                  static_cast<long long>(offset),
                  errno != 0 ? std::strerror(errno) : "the file became shorter");
    }
    bytesRead_.fetch_add(count, std::memory_order_relaxed);
    return MARVEK_OK;
  }
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd_, at + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const char* reason = got < 0 ? std::strerror(errno) : "the file became shorter";
      return Fail(err, MARVEK_E_IO, offset + static_cast<std::int64_t>(done),
                  "reading %zu bytes at offset %lld failed: %s", count, static_cast<long long>(offset),
                  reason);
    }
    done += static_cast<std::size_t>(got);
  }
  bytesRead_.fetch_add(count, std::memory_order_relaxed);
  return MARVEK_OK;
}

}  // namespace marvek::reader
