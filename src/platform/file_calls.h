// SPDX-License-Identifier: MIT
// The seam of system calls on files: every call on a user's file, of the
// programs and of the reading library alike, is made here, so that a test
// can fail it, stop the process at it or watch it. A call returns what the
// system returned, with its errno; the seam decides nothing about what a
// failure means. Without a plan set by a test (AddFileFault,
// CountFileCalls, WatchFileCalls) each call goes straight to the system.
// The plan may be consulted from several threads at once: it is kept under
// a lock, taken only while a plan is in place and never across the call.
//
// How a call meets an EINTR is the caller's: CallPolicy says what runs
// before and after each call and whether an EINTR is retried. The plain
// policy, the reading library's, retries every EINTR and does nothing else;
// the programs pass theirs (base/os_calls.h), which ends the run on a
// console interrupt. A close is never retried.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace marvek {

struct CallPolicy {
  void (*Before)() = nullptr;              // before a call is made (after the plan's rules)
  bool (*RetriesInterrupted)() = nullptr;  // whether an EINTR is retried; nullptr: always
  void (*After)() = nullptr;               // after it returned; it keeps errno
};

namespace platform {

inline constexpr CallPolicy kPlainCalls{};

int Open(const char* path, int flags, mode_t mode = 0, const CallPolicy& policy = kPlainCalls);
int Close(int fd, const CallPolicy& policy = kPlainCalls);
ssize_t Read(int fd, void* buffer, size_t count, const CallPolicy& policy = kPlainCalls);
// pread: a read at offset that leaves the descriptor's position; of kind Read.
ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset, const CallPolicy& policy = kPlainCalls);
ssize_t Write(int fd, const void* buffer, size_t count, const CallPolicy& policy = kPlainCalls);
off_t Seek(int fd, off_t offset, int whence, const CallPolicy& policy = kPlainCalls);
int Truncate(int fd, off_t length, const CallPolicy& policy = kPlainCalls);
int Stat(const char* path, struct stat* info, const CallPolicy& policy = kPlainCalls);
int Fstat(int fd, struct stat* info, const CallPolicy& policy = kPlainCalls);
int Lstat(const char* path, struct stat* info, const CallPolicy& policy = kPlainCalls);
ssize_t ReadLink(const char* path, char* buffer, size_t size, const CallPolicy& policy = kPlainCalls);
int Sync(int fd, const CallPolicy& policy = kPlainCalls);
int Unlink(const char* path, const CallPolicy& policy = kPlainCalls);
// The same inside the folder open on folder (AT_FDCWD: the working folder),
// for names whose whole path would be longer than the host takes.
int OpenAt(int folder, const char* name, int flags, mode_t mode = 0, const CallPolicy& policy = kPlainCalls);
int RenameAt(int folder, const char* from, const char* to, const CallPolicy& policy = kPlainCalls);
int UnlinkAt(int folder, const char* name, const CallPolicy& policy = kPlainCalls);
// A second name for the file from, in the same folder; EEXIST when to is
// taken. The same by a rename that never replaces (renameat2
// RENAME_NOREPLACE), for file systems without hard links.
int LinkAt(int folder, const char* from, const char* to, const CallPolicy& policy = kPlainCalls);
int RenameNoReplaceAt(int folder, const char* from, const char* to, const CallPolicy& policy = kPlainCalls);
// A file with no name yet in the folder open on folder (O_TMPFILE), with
// flags and mode as for OpenAt; EOPNOTSUPP, EISDIR or EINVAL where the
// file system cannot make one. LinkDescriptorAt gives the file open on fd
// the name to in the folder; EEXIST when to is taken.
int OpenUnnamedAt(int folder, int flags, mode_t mode, const CallPolicy& policy = kPlainCalls);
int LinkDescriptorAt(int fd, int folder, const char* to, const CallPolicy& policy = kPlainCalls);
// The status of the name in the folder, a symbolic link not followed.
int StatAt(int folder, const char* name, struct stat* info, const CallPolicy& policy = kPlainCalls);
// The text of the symbolic link name in the folder; with name "" the link
// that fd itself is open on (O_PATH | O_NOFOLLOW).
ssize_t ReadLinkAt(int folder, const char* name, char* buffer, size_t size,
                   const CallPolicy& policy = kPlainCalls);
// Entries of the folder open on fd, as getdents64 gives them: 0 at the end.
ssize_t ReadFolder(int fd, void* buffer, size_t size, const CallPolicy& policy = kPlainCalls);
int ChangeMode(int fd, mode_t mode, const CallPolicy& policy = kPlainCalls);
int ChangeOwner(int fd, uid_t owner, gid_t group, const CallPolicy& policy = kPlainCalls);
// fcntl with a struct flock argument: the lock commands. A wait for a lock
// is a blocking call like a read.
int LockControl(int fd, int command, struct flock* lock, const CallPolicy& policy = kPlainCalls);
int Duplicate(int fd, const CallPolicy& policy = kPlainCalls);
// flock: the whole-file lock of a file system without fcntl locks.
int Flock(int fd, int operation, const CallPolicy& policy = kPlainCalls);

}  // namespace platform

// The kinds of file call the seam tells apart, each with the name tests
// give it. The *At calls are of the kind of their plain twin; a sync of a
// descriptor open on a folder is a FolderSync. To add a call to the seam:
// add its kind here (a new name), declare its function above (and its
// program form in base/os_calls.h), and in file_calls.cc make it through Planned() with an event that names
// the kind and its descriptor or path, as the others do.
// clang-format off
#define MARVEK_FILE_CALL_KINDS(KIND) \
  KIND(Open, "open")              \
  KIND(Close, "close")            \
  KIND(Read, "read")              \
  KIND(Write, "write")            \
  KIND(Seek, "seek")              \
  KIND(Truncate, "truncate")      \
  KIND(Stat, "stat")              \
  KIND(Fstat, "fstat")            \
  KIND(Lstat, "lstat")            \
  KIND(ReadLink, "readlink")      \
  KIND(Sync, "sync")              \
  KIND(FolderSync, "folder-sync") \
  KIND(Rename, "rename")          \
  KIND(Link, "link")              \
  KIND(Unlink, "unlink")          \
  KIND(ChangeMode, "chmod")       \
  KIND(ChangeOwner, "chown")      \
  KIND(Lock, "lock")              \
  KIND(Flock, "flock")            \
  KIND(Duplicate, "dup")           \
  KIND(OpenUnnamed, "open-unnamed") \
  KIND(ReadFolder, "read-folder")
// clang-format on

// Any stands for every kind, and AnySync for sync and folder-sync, in a
// rule and in FileCallsCounted.
enum class FileCall : unsigned char {
  Any,
  AnySync,
#define MARVEK_FILE_CALL_ENUMERATOR(kind, name) kind,
  MARVEK_FILE_CALL_KINDS(MARVEK_FILE_CALL_ENUMERATOR)
#undef MARVEK_FILE_CALL_ENUMERATOR
};
const char* FileCallName(FileCall call);  // "any" for Any, "any-sync" for AnySync
// The kind of that name; false when no kind has it.
bool FileCallNamed(const char* name, FileCall* call);

// One rule of faults, counted over the calls it matches (calls of its kind,
// or of its group, whose path ends in PathEnd when given) since it was
// added: from the Nth of them on, Count calls (0: all) are acted on. Nth 0
// acts on every matching call. Calls on descriptors 0 to 2 (the console)
// are neither counted nor acted on. A call's path is the one it is given,
// or for a descriptor the path it was opened by, or for an *At call its
// folder and name; a rename matches by either of its paths.
//
// What is done to a call acted on, before it is made:
//   Fail            it fails with Error, and is not made;
//   Stop            the process ends there by SIGKILL, as a kill from
//                   outside would;
//   Interrupt       a console interrupt arrives just before it (the call
//                   then ends the run as any call after an interrupt does);
//   InterruptDuring the call is made, and the interrupt arrives as it
//                   returns;
//   Short           a read or write asks for at most Bytes bytes, as a read
//                   may give fewer than asked;
//   FailAfterBytes  reads or writes pass Bytes bytes in all: the one that
//                   reaches the end is cut to the bytes left, and every one
//                   after fails with Error, so a failure falls at one place
//                   in a file whatever the size of the calls.
// Short and FailAfterBytes act on reads and writes only. Where several
// rules act on a call, every one counts it and the first failure wins.
enum class FaultAction : unsigned char { Fail, Stop, Interrupt, InterruptDuring, Short, FailAfterBytes };
struct FileFault {
  FileCall Call = FileCall::Any;
  long Nth = 1;
  long Count = 1;
  const char* PathEnd = nullptr;  // copied; up to 255 bytes
  FaultAction Action = FaultAction::Fail;
  int Error = 0;   // 0: EIO
  long Bytes = 0;  // of Short and FailAfterBytes
};
// Adds a rule to the plan (up to 8); false when there is no room.
bool AddFileFault(const FileFault& fault);
// Counts the file calls from now on, with no rule or watcher in place.
void CountFileCalls();
// Puts the seam back to plain calls: no rules, no counting, no watcher;
// the counts are 0 again.
void ClearFileFaults();
// File calls of a kind or group since the plan was cleared, counted while a
// rule, a watcher or CountFileCalls is in place (so that plain runs pay
// nothing).
long FileCallsCounted(FileCall call = FileCall::Any);

// What a watcher is told after each file call (failed by a rule or not).
struct FileCallEvent {
  FileCall Call = FileCall::Any;
  long Number = 0;             // among all file calls since the plan was set, from 1
  int Descriptor = -1;         // the descriptor acted on, the folder of an *At call, or -1
  const char* Path = "";       // as a rule matches it; "" when not known
  const char* ToPath = "";     // a rename's new path
  const void* Data = nullptr;  // a write's bytes
  unsigned long Size = 0;      // bytes a read or write asks for, a truncation's length
  long long Offset = -1;  // where a write writes (its descriptor's position), where a read at an offset reads
  int Flags = 0;          // an open's flags, a lock's command, a flock's operation
  long Result = 0;        // the call's result
  int Error = 0;          // its errno when Result is negative
};
using FileCallWatcher = void (*)(const FileCallEvent& event, void* context);
// Sets the one watcher (nullptr: none); it must not call the seam itself.
// It is told one call at a time, under the plan's lock.
void WatchFileCalls(FileCallWatcher watcher, void* context);

}  // namespace marvek
