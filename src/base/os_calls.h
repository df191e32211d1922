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
ssize_t OsWrite(int fd, const void* buffer, size_t count);
off_t OsSeek(int fd, off_t offset, int whence);
int OsTruncate(int fd, off_t length);
int OsStat(const char* path, struct stat* info);
int OsFstat(int fd, struct stat* info);
int OsLstat(const char* path, struct stat* info);
ssize_t OsReadLink(const char* path, char* buffer, size_t size);
int OsSync(int fd);
int OsRename(const char* from, const char* to);
int OsUnlink(const char* path);
// The same inside the folder open on folder, for names whose whole path
// would be longer than the host takes.
int OsOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
int OsRenameAt(int folder, const char* from, const char* to);
int OsUnlinkAt(int folder, const char* name);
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
// given. Zero turns a part of the plan off.
struct FileFaultPlan {
  long FailWriteFrom = 0;
  long FailWriteCount = 0;
  long FailSyncFrom = 0;
  int FailError = 0;
  long StopAtWrite = 0;
  long FailReadFrom = 0;
};
void SetFileFaultPlan(const FileFaultPlan& plan);
// File writes (all of them, through any descriptor above 2) since the plan
// was set.
long FileWritesCounted();

// A write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG, to be
// reported as any failed write, instead of ending the process by SIGXFSZ.
void ReportOversizeWrites();

// Ends the run with 255 if a console interrupt has been noted.
void PollInterrupt();

}  // namespace marvek
