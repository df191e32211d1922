// SPDX-License-Identifier: MIT
#include "platform/file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace marvek {
namespace {

// Makes a call as the policy says: what runs before and after it, and
// whether an EINTR is retried.
template <typename Call>
auto Checked(const CallPolicy& policy, Call call) {
  if (policy.Before != nullptr) policy.Before();
  auto result = call();
  while (result < 0 && errno == EINTR &&
         (policy.RetriesInterrupted == nullptr || policy.RetriesInterrupted()))
    result = call();
  if (policy.After != nullptr) policy.After();
  return result;
}

FileFaultPlan faultPlan;
long writesCounted = 0;
long syncsCounted = 0;
long bytesReadCounted = 0;

constexpr int kLastConsoleDescriptor = 2;

// The path with the ASCII letters of its last part lower-cased, when the
// plan folds case; the path as it is otherwise. Two buffers: a rename
// takes two names.
class FoldedName {
 public:
  explicit FoldedName(const char* path) : path_(path) {
    if (!faultPlan.FoldNameCase) return;
    thread_local char buffers[2][4097];
    thread_local int next = 0;
    char* folded = buffers[next];
    next = 1 - next;
    std::size_t last = 0;
    std::size_t i = 0;
    for (; path[i] != '\0'; ++i) {
      if (i + 1 >= sizeof buffers[0]) return;
      if (path[i] == '/') last = i + 1;
      folded[i] = path[i];
    }
    folded[i] = '\0';
    for (std::size_t k = last; k < i; ++k) {
      if (folded[k] >= 'A' && folded[k] <= 'Z') folded[k] = static_cast<char>(folded[k] - 'A' + 'a');
    }
    path_ = folded;
  }
  operator const char*() const { return path_; }

 private:
  const char* path_;
};

// True when the plan makes this file write fail; ends the process where it
// says to stop.
bool WriteFaultPlanned(int fd) {
  if (fd <= kLastConsoleDescriptor) return false;
  ++writesCounted;
  if (faultPlan.StopAtWrite != 0 && writesCounted >= faultPlan.StopAtWrite) ::kill(::getpid(), SIGKILL);
  return faultPlan.FailWriteFrom != 0 && writesCounted >= faultPlan.FailWriteFrom &&
         (faultPlan.FailWriteCount == 0 ||
          writesCounted < faultPlan.FailWriteFrom + faultPlan.FailWriteCount);
}

bool SyncFaultPlanned() {
  ++syncsCounted;
  return faultPlan.FailSyncFrom != 0 && syncsCounted >= faultPlan.FailSyncFrom;
}

// The rules of the plan, with the calls each has matched.
constexpr int kMostFileFaults = 8;
constexpr std::size_t kPathEndBytes = 256;
struct FaultRule {
  FileFault Fault;
  char PathEnd[kPathEndBytes] = {};
  long Matched = 0;
};
FaultRule faultRules[kMostFileFaults];
int faultRuleCount = 0;

const char* const kFileCallNames[] = {"any",
#define MARVEK_FILE_CALL_NAME(kind, name) name,
                                      MARVEK_FILE_CALL_KINDS(MARVEK_FILE_CALL_NAME)
#undef MARVEK_FILE_CALL_NAME
};
constexpr int kFileCallKinds = sizeof kFileCallNames / sizeof kFileCallNames[0];
long callsCounted[kFileCallKinds] = {};

FileCallWatcher callWatcher = nullptr;
void* callWatcherContext = nullptr;

// Calls are only looked at while a test has rules or a watcher in place;
// otherwise each goes straight to the system.
bool CallsPlanned() { return faultRuleCount > 0 || callWatcher != nullptr; }

// The paths of the call under way on this thread, as rules and watchers
// see them.
thread_local char callPath[PATH_MAX + kPathEndBytes];
thread_local char callToPath[PATH_MAX + kPathEndBytes];

void PathOfDescriptor(int fd, char* out, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, out, size - 1);
  out[length < 0 ? 0 : length] = '\0';
}

// A path as a rule matches it: absolute, so a rule need not know how the
// program named the file.
void PathInFolder(int folder, const char* name, char* out, std::size_t size) {
  if (name[0] == '/') {
    std::snprintf(out, size, "%s", name);
    return;
  }
  if (folder == AT_FDCWD) {
    if (::getcwd(out, size) == nullptr) out[0] = '\0';
  } else {
    PathOfDescriptor(folder, out, size);
  }
  if (std::strcmp(name, ".") == 0) return;
  std::size_t length = std::strlen(out);
  std::snprintf(out + length, size - length, "/%s", name);
}

bool EndsWith(const char* path, const char* end) {
  std::size_t pathLength = std::strlen(path);
  std::size_t endLength = std::strlen(end);
  return endLength <= pathLength && std::memcmp(path + pathLength - endLength, end, endLength) == 0;
}

// A plan's counts and rules, and the watcher, are shared by every thread
// that makes file calls (marvek-res reads texts ahead on helper threads):
// a planned call holds this while it is counted and while it is told, not
// while it is made, as a call may wait for another thread's. Recursive: an
// interrupt a rule sends may end the run from its handler, through planned
// calls.
std::recursive_mutex planLock;

// A console interrupt sent to the process, not to the calling thread: a
// helper thread blocks signals, and the interrupt is the main thread's.
void SendInterrupt() { ::kill(::getpid(), SIGINT); }

// Set by a rule whose interrupt arrives while the call is made.
bool interruptDuringCall = false;

// Counts the call and finds what the rules make of it: 0 to make it, or
// the errno it fails with; a stop ends the process here.
int FaultOfCall(FileCallEvent& event) {
  event.Number = ++callsCounted[0];
  ++callsCounted[static_cast<int>(event.Call)];
  int error = 0;
  for (int i = 0; i < faultRuleCount; ++i) {
    FaultRule& rule = faultRules[i];
    if (rule.Fault.Call != FileCall::Any && rule.Fault.Call != event.Call) continue;
    if (rule.PathEnd[0] != '\0' && !EndsWith(event.Path, rule.PathEnd) &&
        !EndsWith(event.ToPath, rule.PathEnd))
      continue;
    long matched = ++rule.Matched;
    bool acts =
        rule.Fault.Nth == 0 ||
        (matched >= rule.Fault.Nth && (rule.Fault.Count == 0 || matched < rule.Fault.Nth + rule.Fault.Count));
    if (!acts || error != 0) continue;
    if (rule.Fault.Action == FaultAction::Stop) ::kill(::getpid(), SIGKILL);
    if (rule.Fault.Action == FaultAction::Interrupt) {
      SendInterrupt();
      continue;
    }
    if (rule.Fault.Action == FaultAction::InterruptDuring) {
      interruptDuringCall = true;
      continue;
    }
    error = rule.Fault.Error != 0 ? rule.Fault.Error : EIO;
  }
  return error;
}

// Fills in what the event's call acts on: its paths whole, a sync of a
// folder told as one, and where a write begins when a watcher looks on.
void CompleteEvent(FileCallEvent& event) {
  if (event.Path != nullptr) {
    PathInFolder(event.Descriptor < 0 ? AT_FDCWD : event.Descriptor, event.Path, callPath, sizeof callPath);
  } else {
    PathOfDescriptor(event.Descriptor, callPath, sizeof callPath);
  }
  event.Path = callPath;
  if (event.ToPath != nullptr) {
    PathInFolder(event.Descriptor < 0 ? AT_FDCWD : event.Descriptor, event.ToPath, callToPath,
                 sizeof callToPath);
    event.ToPath = callToPath;
  } else {
    event.ToPath = "";
  }
  if (event.Call == FileCall::Sync) {
    struct stat info {};
    if (::fstat(event.Descriptor, &info) == 0 && S_ISDIR(info.st_mode)) event.Call = FileCall::FolderSync;
  }
  if (event.Call == FileCall::Write && callWatcher != nullptr)
    event.Offset = ::lseek(event.Descriptor, 0, SEEK_CUR);
}

// Makes a file call as the plan says: counted, perhaps failed or stopped,
// and told to the watcher. The event names the call's kind and what it acts
// on; the paths are filled in here.
// The call is made through Checked under the policy.
template <typename Call>
auto Planned(FileCallEvent event, const CallPolicy& policy, Call call) {
  using Result = decltype(call());
  auto make = [&] { return Checked(policy, call); };
  if (!CallsPlanned() ||
      (event.Descriptor >= 0 && event.Descriptor <= kLastConsoleDescriptor && event.Path == nullptr)) {
    return make();
  }
  int error = 0;
  bool interruptDuring = false;
  {
    std::lock_guard<std::recursive_mutex> planned(planLock);
    CompleteEvent(event);
    interruptDuringCall = false;
    error = FaultOfCall(event);
    interruptDuring = interruptDuringCall;
  }
  Result result;
  if (error != 0) {
    errno = error;
    result = -1;
  } else if (interruptDuring) {
    if (policy.Before != nullptr) policy.Before();
    result = call();
    SendInterrupt();
    if (policy.After != nullptr) policy.After();
  } else {
    result = make();
  }
  if (callWatcher != nullptr) {
    int saved = errno;
    event.Result = static_cast<long>(result);
    event.Error = result < 0 ? saved : 0;
    {
      std::lock_guard<std::recursive_mutex> planned(planLock);
      callWatcher(event, callWatcherContext);
    }
    errno = saved;
  }
  return result;
}

FileCallEvent OnDescriptor(FileCall call, int fd) {
  FileCallEvent event;
  event.Call = call;
  event.Descriptor = fd;
  event.Path = nullptr;
  event.ToPath = nullptr;
  return event;
}

// A call by path; folder is the folder of an *At call, or -1.
FileCallEvent OnPath(FileCall call, const char* path, int folder = -1) {
  FileCallEvent event;
  event.Call = call;
  event.Descriptor = folder;
  event.Path = path;
  event.ToPath = nullptr;
  return event;
}

}  // namespace

void SetFileFaultPlan(const FileFaultPlan& plan) {
  faultPlan = plan;
  writesCounted = 0;
  syncsCounted = 0;
  bytesReadCounted = 0;
  faultRuleCount = 0;
  for (long& count : callsCounted) count = 0;
  callWatcher = nullptr;
  callWatcherContext = nullptr;
}

long FileWritesCounted() { return writesCounted; }

bool AddFileFault(const FileFault& fault) {
  if (faultRuleCount == kMostFileFaults) return false;
  FaultRule& rule = faultRules[faultRuleCount];
  rule = FaultRule{};
  rule.Fault = fault;
  if (fault.PathEnd != nullptr) std::snprintf(rule.PathEnd, sizeof rule.PathEnd, "%s", fault.PathEnd);
  rule.Fault.PathEnd = rule.PathEnd;
  ++faultRuleCount;
  return true;
}

long FileCallsCounted(FileCall call) { return callsCounted[static_cast<int>(call)]; }

void WatchFileCalls(FileCallWatcher watcher, void* context) {
  callWatcher = watcher;
  callWatcherContext = context;
}

const char* FileCallName(FileCall call) { return kFileCallNames[static_cast<int>(call)]; }

bool FileCallNamed(const char* name, FileCall* call) {
  for (int i = 0; i < kFileCallKinds; ++i) {
    if (std::strcmp(kFileCallNames[i], name) == 0) {
      *call = static_cast<FileCall>(i);
      return true;
    }
  }
  return false;
}

namespace platform {

int Open(const char* path, int flags, mode_t mode, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Open, path);
  event.Flags = flags;
  return Planned(event, policy, [&] { return ::open(FoldedName(path), flags | O_CLOEXEC, mode); });
}

int Close(int fd, const CallPolicy& policy) {
  // A close is never retried: the descriptor is gone either way.
  bool made = false;
  CallPolicy once = policy;
  once.RetriesInterrupted = [] { return false; };
  int result = Planned(OnDescriptor(FileCall::Close, fd), once, [&] {
    made = true;
    return ::close(fd);
  });
  // So also when a test fails it: a descriptor kept open would hold its
  // locks, which no real failing close does.
  if (!made && result != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return result;
}

namespace {

// Under a plan that fails reads from a byte on, cuts a read of a file to the
// bytes left before that byte; false (errno set) where none are left.
bool TakeReadBudget(int fd, size_t& count, bool& counted) {
  counted = faultPlan.FailReadFrom != 0 && fd > kLastConsoleDescriptor;
  if (!counted) return true;
  std::lock_guard<std::recursive_mutex> planned(planLock);
  long left = faultPlan.FailReadFrom - 1 - bytesReadCounted;
  if (left <= 0) {
    errno = faultPlan.FailError;
    return false;
  }
  if (count > static_cast<size_t>(left)) count = static_cast<size_t>(left);
  return true;
}

void CountBytesRead(ssize_t got) {
  std::lock_guard<std::recursive_mutex> planned(planLock);
  bytesReadCounted += got;
}

}  // namespace

ssize_t Read(int fd, void* buffer, size_t count, const CallPolicy& policy) {
  if (faultPlan.ReadBytesAtMost > 0 && fd > kLastConsoleDescriptor &&
      count > static_cast<size_t>(faultPlan.ReadBytesAtMost)) {
    count = static_cast<size_t>(faultPlan.ReadBytesAtMost);
  }
  bool counted = false;
  if (!TakeReadBudget(fd, count, counted)) return -1;
  FileCallEvent event = OnDescriptor(FileCall::Read, fd);
  event.Size = count;
  ssize_t got = Planned(event, policy, [&] { return ::read(fd, buffer, count); });
  if (counted && got > 0) CountBytesRead(got);
  return got;
}

ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset, const CallPolicy& policy) {
  bool counted = false;
  if (!TakeReadBudget(fd, count, counted)) return -1;
  FileCallEvent event = OnDescriptor(FileCall::Read, fd);
  event.Size = count;
  event.Offset = offset;
  ssize_t got = Planned(event, policy, [&] { return ::pread(fd, buffer, count, offset); });
  if (counted && got > 0) CountBytesRead(got);
  return got;
}

ssize_t Write(int fd, const void* buffer, size_t count, const CallPolicy& policy) {
  if (WriteFaultPlanned(fd)) {
    errno = faultPlan.FailError;
    return -1;
  }
  FileCallEvent event = OnDescriptor(FileCall::Write, fd);
  event.Data = buffer;
  event.Size = count;
  return Planned(event, policy, [&] { return ::write(fd, buffer, count); });
}

off_t Seek(int fd, off_t offset, int whence, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::Seek, fd), policy, [&] { return ::lseek(fd, offset, whence); });
}

int Truncate(int fd, off_t length, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Truncate, fd);
  event.Size = static_cast<unsigned long>(length);
  return Planned(event, policy, [&] { return ::ftruncate(fd, length); });
}

int Stat(const char* path, struct stat* info, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Stat, path), policy, [&] { return ::stat(FoldedName(path), info); });
}

int Fstat(int fd, struct stat* info, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::Fstat, fd), policy, [&] { return ::fstat(fd, info); });
}

int Lstat(const char* path, struct stat* info, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Lstat, path), policy, [&] { return ::lstat(FoldedName(path), info); });
}

ssize_t ReadLink(const char* path, char* buffer, size_t size, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::ReadLink, path), policy,
                 [&] { return ::readlink(FoldedName(path), buffer, size); });
}

int Sync(int fd, const CallPolicy& policy) {
  if (SyncFaultPlanned()) {
    errno = faultPlan.FailError;
    return -1;
  }
  return Planned(OnDescriptor(FileCall::Sync, fd), policy, [&] { return ::fsync(fd); });
}

int Unlink(const char* path, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Unlink, path), policy, [&] { return ::unlink(FoldedName(path)); });
}

int OpenAt(int folder, const char* name, int flags, mode_t mode, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Open, name, folder);
  event.Flags = flags;
  // A folder opened on the way to a name is looked up as it is: only the
  // last part of a path is folded.
  return Planned(event, policy, [&] {
    return ::openat(folder, (flags & O_DIRECTORY) != 0 ? name : static_cast<const char*>(FoldedName(name)),
                    flags | O_CLOEXEC, mode);
  });
}

int RenameAt(int folder, const char* from, const char* to, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Rename, from, folder);
  event.ToPath = to;
  return Planned(event, policy, [&] { return ::renameat(folder, FoldedName(from), folder, FoldedName(to)); });
}

int UnlinkAt(int folder, const char* name, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Unlink, name, folder), policy,
                 [&] { return ::unlinkat(folder, FoldedName(name), 0); });
}

int LinkAt(int folder, const char* from, const char* to, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Link, from, folder);
  event.ToPath = to;
  return Planned(event, policy, [&] { return ::linkat(folder, from, folder, to, 0); });
}

int RenameNoReplaceAt(int folder, const char* from, const char* to, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Rename, from, folder);
  event.ToPath = to;
  return Planned(event, policy, [&] { return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE); });
}

int OpenUnnamedAt(int folder, int flags, mode_t mode, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::OpenUnnamed, ".", folder);
  event.Flags = flags | O_TMPFILE;
  return Planned(event, policy, [&] { return ::openat(folder, ".", flags | O_TMPFILE | O_CLOEXEC, mode); });
}

// Through /proc, which any user may do; AT_EMPTY_PATH, which needs a
// privilege, where /proc is not mounted.
int LinkDescriptorAt(int fd, int folder, const char* to, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Link, fd);
  // The new name is in folder, not in the file's own: made whole here.
  thread_local char toPath[PATH_MAX + kPathEndBytes];
  event.ToPath = to;
  if (CallsPlanned()) {
    PathInFolder(folder, to, toPath, sizeof toPath);
    event.ToPath = toPath;
  }
  return Planned(event, policy, [&] {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int result = ::linkat(AT_FDCWD, self, folder, FoldedName(to), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) result = ::linkat(fd, "", folder, FoldedName(to), AT_EMPTY_PATH);
    return result;
  });
}

int StatAt(int folder, const char* name, struct stat* info, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Lstat, name, folder), policy,
                 [&] { return ::fstatat(folder, FoldedName(name), info, AT_SYMLINK_NOFOLLOW); });
}

ssize_t ReadLinkAt(int folder, const char* name, char* buffer, size_t size, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::ReadLink, name, folder), policy,
                 [&] { return ::readlinkat(folder, FoldedName(name), buffer, size); });
}

ssize_t ReadFolder(int fd, void* buffer, size_t size, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::ReadFolder, fd);
  event.Size = size;
  return Planned(event, policy, [&] { return ::getdents64(fd, buffer, size); });
}

int ChangeMode(int fd, mode_t mode, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::ChangeMode, fd), policy, [&] { return ::fchmod(fd, mode); });
}

int ChangeOwner(int fd, uid_t owner, gid_t group, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::ChangeOwner, fd), policy, [&] { return ::fchown(fd, owner, group); });
}

int LockControl(int fd, int command, struct flock* lock, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Lock, fd);
  event.Flags = command;
  return Planned(event, policy, [&] { return ::fcntl(fd, command, lock); });
}

int Flock(int fd, int operation, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Flock, fd);
  event.Flags = operation;
  return Planned(event, policy, [&] { return ::flock(fd, operation); });
}

int Duplicate(int fd, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::Duplicate, fd), policy,
                 [&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
}

}  // namespace platform
}  // namespace marvek
