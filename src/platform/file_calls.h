// SPDX-License-Identifier: MIT
// The seam of system calls on files: every call on a user's file, of the
// programs and of the reading library alike, is made here, so that a test
// can fail it, stop the process at it or watch it. A call returns what the
// system returned, with its errno; the seam decides nothing about what a
// failure means. Without a plan set by a test (SetFileFaultPlan,
// AddFileFault, WatchFileCalls) each call goes straight to the system.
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

// A seam for tests of what a failing or dying file write leaves behind.
// Writes and syncs of descriptors above 2 (never the console) are counted
// from the moment a plan is set (1 is the next one). Writes from the
// numbered one on fail, FailWriteCount of them (0: all); syncs from theirs
// on fail. A failing write or sync returns -1 with the errno given; a stop
// ends the process at once by SIGKILL before that write, as a kill from
// outside would. Reads of those descriptors fail from the byte numbered
// FailReadFrom on (1 is the first byte read): the read that reaches it
// delivers the bytes before it, and every read after fails with the errno
// given, so a failure can be put at one place in a file whatever the size
// of the reads. Zero turns a part of the plan off. Setting a plan also
// clears the rules, the counts and the watcher below, so SetFileFaultPlan({})
// puts the whole seam back to plain calls.
struct FileFaultPlan {
  long FailWriteFrom = 0;
  long FailWriteCount = 0;
  long FailSyncFrom = 0;
  int FailError = 0;
  long StopAtWrite = 0;
  long FailReadFrom = 0;
  // Names that differ only in the case of ASCII letters reach one file, as
  // in a folder that ignores case: the last part of every path handed to a
  // call that looks up a name is lower-cased (not that of a folder opened
  // with O_DIRECTORY on the way to a name).
  bool FoldNameCase = false;
  // Each read of a file gives at most this many bytes (0: as asked), as a
  // read may give fewer than asked.
  long ReadBytesAtMost = 0;
};
void SetFileFaultPlan(const FileFaultPlan& plan);
// File writes (all of them, through any descriptor above 2) since the plan
// was set.
long FileWritesCounted();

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

// Any stands for every kind in a rule and in FileCallsCounted.
enum class FileCall : unsigned char {
  Any,
#define MARVEK_FILE_CALL_ENUMERATOR(kind, name) kind,
  MARVEK_FILE_CALL_KINDS(MARVEK_FILE_CALL_ENUMERATOR)
#undef MARVEK_FILE_CALL_ENUMERATOR
};
const char* FileCallName(FileCall call);  // "any" for Any
// The kind of that name; false when no kind has it.
bool FileCallNamed(const char* name, FileCall* call);

// One rule of faults, counted over the calls it matches (calls of its kind,
// or of every kind for Any, whose path ends in PathEnd when given) since it
// was added: from the Nth of them on, Count calls (0: all) fail with Error
// or stop the process there by SIGKILL, before the call is made, or have a
// console interrupt arrive just before it (the call then ends the run as
// any call after an interrupt does), or while it is made (InterruptDuring:
// the call is made, and the run ends as it returns). Nth 0 acts
// on every matching call. Calls on descriptors 0 to 2 (the console) are
// neither counted nor acted on. A call's path is the one it is given, or
// for a descriptor the path it was opened by, or for an *At call its folder
// and name; a rename matches by either of its paths.
enum class FaultAction : unsigned char { Fail, Stop, Interrupt, InterruptDuring };
struct FileFault {
  FileCall Call = FileCall::Any;
  long Nth = 1;
  long Count = 1;
  const char* PathEnd = nullptr;  // copied; up to 255 bytes
  FaultAction Action = FaultAction::Fail;
  int Error = 0;  // 0: EIO
};
// Adds a rule to the plan (up to 8); false when there is no room.
bool AddFileFault(const FileFault& fault);
// File calls of a kind (Any: of every kind) since the plan was set, counted
// while a rule or a watcher is in place (so that plain runs pay nothing).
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
void WatchFileCalls(FileCallWatcher watcher, void* context);

}  // namespace marvek
