// SPDX-License-Identifier: MIT
// Whether a file is one of bytes at fixed offsets, as every reader of a
// user's file asks before reading it (the reading library's open,
// marvek-dump's and marvek-res's checked file): a regular file whose size
// is known before it is read.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/file_calls.h"

namespace marvek::platform {

// What a file of mode is when it is no regular file, in the words it is
// told in ("a folder", "a FIFO", "a socket", "a character device", "a block
// device", "no regular file"); nullptr for a regular file.
const char* NonFileKind(mode_t mode);

// True when the regular file open on fd, which its status says holds size
// bytes, tells 0 and gives bytes all the same (those of /proc and /sys):
// its size is not known before it is read, and it cannot be read at
// offsets. One read of a byte at offset 0, made only when size is 0; a
// read that fails answers false, and the reads after it tell the failure.
bool SizeUnknownBeforeRead(int fd, std::int64_t size, const CallPolicy& policy = kPlainCalls);

}  // namespace marvek::platform
