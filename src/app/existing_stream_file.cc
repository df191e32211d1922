// SPDX-License-Identifier: MIT
#include "app/existing_stream_file.h"

#include <sys/stat.h>

#include <cstdint>

#include "base/os_calls.h"
#include "formats/coding.h"
#include "streams/type_registry.h"

namespace marvek {

ExistingStreamFile JudgeExistingStreamFile(int fd) {
  struct stat info {};
  if (OsFstat(fd, &info) != 0) return ExistingStreamFile::Unreadable;
  if (info.st_size == 0) return ExistingStreamFile::Replaceable;
  std::uint8_t first[2] = {};
  std::size_t got = 0;
  while (got < sizeof first) {
    ssize_t read = OsRead(fd, first + got, sizeof first - got);
    if (read < 0) return ExistingStreamFile::Unreadable;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  // One byte cannot begin a record; TypeId 0 is the null object, which no
  // stream file of this system begins with.
  if (got < sizeof first) return ExistingStreamFile::Foreign;
  std::uint16_t typeId = GetUint16(first);
  return typeId != 0 && FindTypeRecord(typeId) != nullptr ? ExistingStreamFile::Replaceable
                                                          : ExistingStreamFile::Foreign;
}

}  // namespace marvek
