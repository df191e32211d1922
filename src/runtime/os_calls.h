// The system's operating-system calls. Each one, when it returns, acts on a
// console interrupt that came before or during it: the run then ends with
// exit code 255 and no message. An interrupted blocking call is therefore
// never restarted; any other EINTR is retried.
#pragma once

#include <sys/types.h>

namespace marvek {

int OsOpen(const char* path, int flags, mode_t mode = 0);
int OsClose(int fd);
ssize_t OsRead(int fd, void* buffer, size_t count);
ssize_t OsWrite(int fd, const void* buffer, size_t count);
off_t OsSeek(int fd, off_t offset, int whence);
int OsTruncate(int fd, off_t length);

// Ends the run with 255 if a console interrupt has been noted.
void PollInterrupt();

}  // namespace marvek
