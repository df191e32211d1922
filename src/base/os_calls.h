// SPDX-License-Identifier: MIT
// The system's operating-system calls. Each one acts on a console interrupt
// that came before it (it is then not made at all, so a blocking call cannot
// wait for ever on an interrupt already noted) or during it (when it
// returns): the run then ends with exit code 255 and no message. An
// interrupted blocking call is therefore never restarted; any other EINTR is
// retried.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace marvek {

int OsOpen(const char* path, int flags, mode_t mode = 0);
int OsClose(int fd);
ssize_t OsRead(int fd, void* buffer, size_t count);
// pread: a read at offset that leaves the descriptor's position; of kind Read.
ssize_t OsReadAt(int fd, void* buffer, size_t count, off_t offset);
ssize_t OsWrite(int fd, const void* buffer, size_t count);
off_t OsSeek(int fd, off_t offset, int whence);
int OsTruncate(int fd, off_t length);
int OsStat(const char* path, struct stat* info);
int OsFstat(int fd, struct stat* info);
int OsLstat(const char* path, struct stat* info);
ssize_t OsReadLink(const char* path, char* buffer, size_t size);
int OsSync(int fd);
int OsUnlink(const char* path);
// The same inside the folder open on folder, for names whose whole path
// would be longer than the host takes.
int OsOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
int OsRenameAt(int folder, const char* from, const char* to);
int OsUnlinkAt(int folder, const char* name);
// A second name for the file from, in the same folder; EEXIST when to is
// taken. The same by a rename that never replaces (renameat2
// RENAME_NOREPLACE), for file systems without hard links.
int OsLinkAt(int folder, const char* from, const char* to);
int OsRenameNoReplaceAt(int folder, const char* from, const char* to);
// A file with no name yet in the folder open on folder (O_TMPFILE), with
// flags and mode as for OsOpenAt; EOPNOTSUPP, EISDIR or EINVAL where the
// file system cannot make one. OsLinkDescriptorAt gives the file open on fd
// the name to in the folder; EEXIST when to is taken.
int OsOpenUnnamedAt(int folder, int flags, mode_t mode);
int OsLinkDescriptorAt(int fd, int folder, const char* to);
// The status of the name in the folder, a symbolic link not followed.
int OsStatAt(int folder, const char* name, struct stat* info);
// The text of the symbolic link name in the folder; with name "" the link
// that fd itself is open on (O_PATH | O_NOFOLLOW).
ssize_t OsReadLinkAt(int folder, const char* name, char* buffer, size_t size);
// Entries of the folder open on fd, as getdents64 gives them: 0 at the end.
ssize_t OsReadFolder(int fd, void* buffer, size_t size);
int OsChangeMode(int fd, mode_t mode);
int OsChangeOwner(int fd, uid_t owner, gid_t group);
// fcntl with a struct flock argument: the lock commands. A wait for a lock
// is a blocking call like a read: a console interrupt ends it.
int OsLockControl(int fd, int command, struct flock* lock);
int OsDuplicate(int fd);
// flock: the whole-file lock of a file system without fcntl locks.
int OsFlock(int fd, int operation);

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
};
void SetFileFaultPlan(const FileFaultPlan& plan);
// File writes (all of them, through any descriptor above 2) since the plan
// was set.
long FileWritesCounted();

// The kinds of file call the seam tells apart, each with the name tests
// give it. The *At calls are of the kind of their plain twin; a sync of a
// descriptor open on a folder is a FolderSync. To add a call to the seam:
// add its kind here (a new name), declare its Os function above, and in
// os_calls.cc make it through Planned() with an event that names the kind
// and its descriptor or path, as the others do.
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

// A write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG, to be
// reported as any failed write, instead of ending the process by SIGXFSZ.
void ReportOversizeWrites();

// Ends the run with 255 if a console interrupt has been noted.
void PollInterrupt();

}  // namespace marvek
