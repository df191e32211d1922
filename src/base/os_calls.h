// SPDX-License-Identifier: MIT
// The programs' file calls: the seam's calls (platform/file_calls.h, where
// tests plan their faults) under the programs' policy. Each one acts on a
// console interrupt that came before it (it is then not made at all, so a
// blocking call cannot wait for ever on an interrupt already noted) or
// during it (when it returns): the run then ends with exit code 255 and no
// message. An interrupted blocking call is therefore never restarted; any
// other EINTR is retried. Only programs use these: the reading library,
// which must never end its caller, calls the seam itself.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/file_calls.h"

namespace marvek {

// The policy above, for a call of the seam made by hand.
extern const CallPolicy kProgramCalls;

inline int OsOpen(const char* path, int flags, mode_t mode = 0) {
  return platform::Open(path, flags, mode, kProgramCalls);
}
inline int OsClose(int fd) { return platform::Close(fd, kProgramCalls); }
inline ssize_t OsRead(int fd, void* buffer, size_t count) {
  return platform::Read(fd, buffer, count, kProgramCalls);
}
inline ssize_t OsReadAt(int fd, void* buffer, size_t count, off_t offset) {
  return platform::ReadAt(fd, buffer, count, offset, kProgramCalls);
}
inline ssize_t OsWrite(int fd, const void* buffer, size_t count) {
  return platform::Write(fd, buffer, count, kProgramCalls);
}
inline off_t OsSeek(int fd, off_t offset, int whence) {
  return platform::Seek(fd, offset, whence, kProgramCalls);
}
inline int OsTruncate(int fd, off_t length) { return platform::Truncate(fd, length, kProgramCalls); }
inline int OsStat(const char* path, struct stat* info) { return platform::Stat(path, info, kProgramCalls); }
inline int OsFstat(int fd, struct stat* info) { return platform::Fstat(fd, info, kProgramCalls); }
inline int OsLstat(const char* path, struct stat* info) { return platform::Lstat(path, info, kProgramCalls); }
inline ssize_t OsReadLink(const char* path, char* buffer, size_t size) {
  return platform::ReadLink(path, buffer, size, kProgramCalls);
}
inline int OsSync(int fd) { return platform::Sync(fd, kProgramCalls); }
inline int OsUnlink(const char* path) { return platform::Unlink(path, kProgramCalls); }
inline int OsOpenAt(int folder, const char* name, int flags, mode_t mode = 0) {
  return platform::OpenAt(folder, name, flags, mode, kProgramCalls);
}
inline int OsRenameAt(int folder, const char* from, const char* to) {
  return platform::RenameAt(folder, from, to, kProgramCalls);
}
inline int OsUnlinkAt(int folder, const char* name) {
  return platform::UnlinkAt(folder, name, kProgramCalls);
}
inline int OsLinkAt(int folder, const char* from, const char* to) {
  return platform::LinkAt(folder, from, to, kProgramCalls);
}
inline int OsRenameNoReplaceAt(int folder, const char* from, const char* to) {
  return platform::RenameNoReplaceAt(folder, from, to, kProgramCalls);
}
inline int OsOpenWithoutLinks(int folder, const char* path, int flags) {
  return platform::OpenWithoutLinks(folder, path, flags, kProgramCalls);
}
inline int OsOpenUnnamedAt(int folder, int flags, mode_t mode) {
  return platform::OpenUnnamedAt(folder, flags, mode, kProgramCalls);
}
inline int OsLinkDescriptorAt(int fd, int folder, const char* to) {
  return platform::LinkDescriptorAt(fd, folder, to, kProgramCalls);
}
inline int OsStatAt(int folder, const char* name, struct stat* info) {
  return platform::StatAt(folder, name, info, kProgramCalls);
}
inline ssize_t OsReadLinkAt(int folder, const char* name, char* buffer, size_t size) {
  return platform::ReadLinkAt(folder, name, buffer, size, kProgramCalls);
}
inline ssize_t OsReadFolder(int fd, void* buffer, size_t size) {
  return platform::ReadFolder(fd, buffer, size, kProgramCalls);
}
inline int OsChangeMode(int fd, mode_t mode) { return platform::ChangeMode(fd, mode, kProgramCalls); }
inline int OsChangeOwner(int fd, uid_t owner, gid_t group) {
  return platform::ChangeOwner(fd, owner, group, kProgramCalls);
}
// A wait for a lock is a blocking call like a read: a console interrupt
// ends it.
inline int OsLockControl(int fd, int command, struct flock* lock) {
  return platform::LockControl(fd, command, lock, kProgramCalls);
}
inline int OsDuplicate(int fd) { return platform::Duplicate(fd, kProgramCalls); }
inline int OsFlock(int fd, int operation) { return platform::Flock(fd, operation, kProgramCalls); }

// A write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG, to be
// reported as any failed write, instead of ending the process by SIGXFSZ.
void ReportOversizeWrites();

// Ends the run with 255 if a console interrupt has been noted.
void PollInterrupt();

}  // namespace marvek
