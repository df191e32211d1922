// The system's operating-system calls. Each one acts on a console interrupt
// that came before it (it is then not made at all, so a blocking call cannot
// wait for ever on an interrupt already noted) or during it (when it
// returns): the run then ends with exit code 255 and no message. An
// interrupted blocking call is therefore never restarted; any other EINTR is
// retried.
#pragma once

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

// Ends the run with 255 if a console interrupt has been noted.
void PollInterrupt();

}  // namespace marvek
