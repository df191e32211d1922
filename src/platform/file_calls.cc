// SPDX-License-Identifier: MIT
#include "platform/file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/host_sizes.h"

// The kernel's request of openat2, where the build host's headers have it.
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define MARVEK_HAS_OPENAT2 1
#else
#define MARVEK_HAS_OPENAT2 0
#endif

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

constexpr int kLastConsoleDescriptor = 2;

// The rules of the plan, with the calls each has matched and, for a
// FailAfterBytes rule, the bytes it has let pass.
constexpr int kMostFileFaults = 8;
constexpr std::size_t kPathEndBytes = kEntryNameBytes;
struct FaultRule {
  FileFault Fault;
  char PathEnd[kPathEndBytes] = {};
  long Matched = 0;
  long BytesPassed = 0;
};

const char* const kFileCallNames[] = {"any", "any-sync",
#define MARVEK_FILE_CALL_NAME(kind, name) name,
                                      MARVEK_FILE_CALL_KINDS(MARVEK_FILE_CALL_NAME)
#undef MARVEK_FILE_CALL_NAME
};
constexpr int kFileCallKinds = sizeof kFileCallNames / sizeof kFileCallNames[0];

// The plan's lock, held for a scope.
class PlanHold {
 public:
  explicit PlanHold(pthread_mutex_t& lock) : lock_(lock) { ::pthread_mutex_lock(&lock_); }
  ~PlanHold() { ::pthread_mutex_unlock(&lock_); }
  PlanHold(const PlanHold&) = delete;
  PlanHold& operator=(const PlanHold&) = delete;

 private:
  pthread_mutex_t& lock_;
};

// The whole plan. Everything in it is kept under Lock; Planned alone is read
// without it, so that plain runs take no lock. A POSIX mutex, not std::mutex:
// the reading library's static users link the C library alone.
struct FaultPlan {
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<bool> Planned{false};
  FaultRule Rules[kMostFileFaults];
  int RuleCount = 0;
  bool Counting = false;
  long Counted[kFileCallKinds] = {};
  FileCallWatcher Watcher = nullptr;
  void* WatcherContext = nullptr;

  void Update() { Planned.store(RuleCount > 0 || Counting || Watcher != nullptr, std::memory_order_release); }
};
FaultPlan plan;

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

bool KindMatches(FileCall ruled, FileCall call) {
  if (ruled == FileCall::Any || ruled == call) return true;
  return ruled == FileCall::AnySync && (call == FileCall::Sync || call == FileCall::FolderSync);
}

bool Transfers(FileCall call) { return call == FileCall::Read || call == FileCall::Write; }

// What the rules make of one call: what happens before it is made, and the
// FailAfterBytes rules that count the bytes it passes.
struct Decision {
  int Error = 0;  // the errno it fails with; 0: it is made
  bool Stop = false;
  bool InterruptBefore = false;
  bool InterruptDuring = false;
  unsigned ByteRules = 0;  // one bit per rule
};

// What the rule does to a call it acts on.
void Act(FaultRule& rule, int index, FileCallEvent& event, Decision& decision) {
  const FileFault& fault = rule.Fault;
  int error = fault.Error != 0 ? fault.Error : EIO;
  switch (fault.Action) {
    case FaultAction::Stop:
      decision.Stop = true;
      return;
    case FaultAction::Interrupt:
      decision.InterruptBefore = true;
      return;
    case FaultAction::InterruptDuring:
      decision.InterruptDuring = true;
      return;
    case FaultAction::Fail:
      decision.Error = error;
      return;
    case FaultAction::Short:
      if (Transfers(event.Call) && event.Size > static_cast<unsigned long>(fault.Bytes))
        event.Size = static_cast<unsigned long>(fault.Bytes);
      return;
    case FaultAction::FailAfterBytes: {
      if (!Transfers(event.Call)) return;
      long left = fault.Bytes - rule.BytesPassed;
      if (left <= 0) {
        decision.Error = error;
        return;
      }
      if (event.Size > static_cast<unsigned long>(left)) event.Size = static_cast<unsigned long>(left);
      decision.ByteRules |= 1U << index;
      return;
    }
  }
}

// Counts the call and finds what the rules make of it; under the lock.
Decision Decide(FileCallEvent& event) {
  event.Number = ++plan.Counted[0];
  ++plan.Counted[static_cast<int>(event.Call)];
  if (event.Call == FileCall::Sync || event.Call == FileCall::FolderSync)
    ++plan.Counted[static_cast<int>(FileCall::AnySync)];
  Decision decision;
  for (int i = 0; i < plan.RuleCount; ++i) {
    FaultRule& rule = plan.Rules[i];
    if (!KindMatches(rule.Fault.Call, event.Call)) continue;
    if (rule.PathEnd[0] != '\0' && !EndsWith(event.Path, rule.PathEnd) &&
        !EndsWith(event.ToPath, rule.PathEnd))
      continue;
    long matched = ++rule.Matched;
    bool acts =
        rule.Fault.Nth == 0 ||
        (matched >= rule.Fault.Nth && (rule.Fault.Count == 0 || matched < rule.Fault.Nth + rule.Fault.Count));
    if (acts && decision.Error == 0 && !decision.Stop) Act(rule, i, event, decision);
  }
  return decision;
}

// Fills in what the event's call acts on: its paths whole (into the
// buffers given), a sync of a folder told as one, and where a write begins
// when a watcher looks on.
void CompleteEvent(FileCallEvent& event, char* path, char* toPath, std::size_t size, bool watched) {
  if (event.Path != nullptr) {
    PathInFolder(event.Descriptor < 0 ? AT_FDCWD : event.Descriptor, event.Path, path, size);
  } else {
    PathOfDescriptor(event.Descriptor, path, size);
  }
  event.Path = path;
  if (event.ToPath != nullptr && event.ToPath[0] != '/') {
    PathInFolder(event.Descriptor < 0 ? AT_FDCWD : event.Descriptor, event.ToPath, toPath, size);
    event.ToPath = toPath;
  } else if (event.ToPath == nullptr) {
    event.ToPath = "";
  }
  if (event.Call == FileCall::Sync) {
    struct stat info {};
    if (::fstat(event.Descriptor, &info) == 0 && S_ISDIR(info.st_mode)) event.Call = FileCall::FolderSync;
  }
  if (event.Call == FileCall::Write && watched) event.Offset = ::lseek(event.Descriptor, 0, SEEK_CUR);
}

bool Watched() {
  PlanHold held(plan.Lock);
  return plan.Watcher != nullptr;
}

// After the call: the bytes it passed counted by the rules that let them
// pass, and the watcher told.
void Account(FileCallEvent& event, const Decision& decision, long result) {
  int saved = errno;
  PlanHold held(plan.Lock);
  for (int i = 0; i < plan.RuleCount; ++i) {
    if ((decision.ByteRules & (1U << i)) != 0 && result > 0) plan.Rules[i].BytesPassed += result;
  }
  if (plan.Watcher != nullptr) {
    event.Result = result;
    event.Error = result < 0 ? saved : 0;
    plan.Watcher(event, plan.WatcherContext);
  }
  errno = saved;
}

// A console interrupt sent to the process, not to the calling thread: a
// helper thread blocks signals, and the interrupt is the main thread's.
void SendInterrupt() { ::kill(::getpid(), SIGINT); }

// Makes a file call as the plan says: counted, perhaps failed, cut short or
// stopped, and told to the watcher. The event names the call's kind and
// what it acts on; the paths are filled in here, and a read's or write's
// Size may be cut, so the call must ask for event.Size bytes.
// The call is made through Checked under the policy.
template <typename Call>
auto Planned(FileCallEvent& event, const CallPolicy& policy, Call call) {
  using Result = decltype(call());
  if (!plan.Planned.load(std::memory_order_acquire) ||
      (event.Descriptor >= 0 && event.Descriptor <= kLastConsoleDescriptor && event.Path == nullptr)) {
    return Checked(policy, call);
  }
  char path[kFileNameBytes + kPathEndBytes];
  char toPath[kFileNameBytes + kPathEndBytes];
  CompleteEvent(event, path, toPath, sizeof path, Watched());
  Decision decision;
  {
    PlanHold held(plan.Lock);
    decision = Decide(event);
  }
  if (decision.Stop) ::kill(::getpid(), SIGKILL);
  if (decision.InterruptBefore) SendInterrupt();
  Result result;
  if (decision.Error != 0) {
    errno = decision.Error;
    result = -1;
  } else if (decision.InterruptDuring) {
    if (policy.Before != nullptr) policy.Before();
    result = call();
    SendInterrupt();
    if (policy.After != nullptr) policy.After();
  } else {
    result = Checked(policy, call);
  }
  Account(event, decision, static_cast<long>(result));
  return result;
}

template <typename Call>
auto Planned(FileCallEvent&& event, const CallPolicy& policy, Call call) {
  return Planned(event, policy, call);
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

void ClearFileFaults() {
  PlanHold held(plan.Lock);
  plan.RuleCount = 0;
  plan.Counting = false;
  for (long& count : plan.Counted) count = 0;
  plan.Watcher = nullptr;
  plan.WatcherContext = nullptr;
  plan.Update();
}

void CountFileCalls() {
  PlanHold held(plan.Lock);
  plan.Counting = true;
  plan.Update();
}

bool AddFileFault(const FileFault& fault) {
  PlanHold held(plan.Lock);
  if (plan.RuleCount == kMostFileFaults) return false;
  FaultRule& rule = plan.Rules[plan.RuleCount];
  rule = FaultRule{};
  rule.Fault = fault;
  if (fault.PathEnd != nullptr) std::snprintf(rule.PathEnd, sizeof rule.PathEnd, "%s", fault.PathEnd);
  rule.Fault.PathEnd = rule.PathEnd;
  ++plan.RuleCount;
  plan.Update();
  return true;
}

long FileCallsCounted(FileCall call) {
  PlanHold held(plan.Lock);
  return plan.Counted[static_cast<int>(call)];
}

void WatchFileCalls(FileCallWatcher watcher, void* context) {
  PlanHold held(plan.Lock);
  plan.Watcher = watcher;
  plan.WatcherContext = context;
  plan.Update();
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
  return Planned(event, policy, [&] { return ::open(path, flags | O_CLOEXEC, mode); });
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

ssize_t Read(int fd, void* buffer, size_t count, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Read, fd);
  event.Size = count;
  return Planned(event, policy, [&] { return ::read(fd, buffer, event.Size); });
}

ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Read, fd);
  event.Size = count;
  event.Offset = offset;
  return Planned(event, policy, [&] { return ::pread(fd, buffer, event.Size, offset); });
}

ssize_t Write(int fd, const void* buffer, size_t count, const CallPolicy& policy) {
  FileCallEvent event = OnDescriptor(FileCall::Write, fd);
  event.Data = buffer;
  event.Size = count;
  return Planned(event, policy, [&] { return ::write(fd, buffer, event.Size); });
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
  return Planned(OnPath(FileCall::Stat, path), policy, [&] { return ::stat(path, info); });
}

int Fstat(int fd, struct stat* info, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::Fstat, fd), policy, [&] { return ::fstat(fd, info); });
}

int Lstat(const char* path, struct stat* info, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Lstat, path), policy, [&] { return ::lstat(path, info); });
}

ssize_t ReadLink(const char* path, char* buffer, size_t size, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::ReadLink, path), policy, [&] { return ::readlink(path, buffer, size); });
}

int Sync(int fd, const CallPolicy& policy) {
  return Planned(OnDescriptor(FileCall::Sync, fd), policy, [&] { return ::fsync(fd); });
}

int Unlink(const char* path, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Unlink, path), policy, [&] { return ::unlink(path); });
}

int OpenAt(int folder, const char* name, int flags, mode_t mode, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Open, name, folder);
  event.Flags = flags;
  return Planned(event, policy, [&] { return ::openat(folder, name, flags | O_CLOEXEC, mode); });
}

int OpenWithoutLinks(int folder, const char* path, int flags, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::OpenWithoutLinks, path, folder);
  event.Flags = flags;
  return Planned(event, policy, [&]() -> int {
#if defined(SYS_openat2) && MARVEK_HAS_OPENAT2
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
#else
    errno = ENOSYS;
    return -1;
#endif
  });
}

int RenameAt(int folder, const char* from, const char* to, const CallPolicy& policy) {
  FileCallEvent event = OnPath(FileCall::Rename, from, folder);
  event.ToPath = to;
  return Planned(event, policy, [&] { return ::renameat(folder, from, folder, to); });
}

int UnlinkAt(int folder, const char* name, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Unlink, name, folder), policy, [&] { return ::unlinkat(folder, name, 0); });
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
  char toPath[kFileNameBytes + kPathEndBytes];
  event.ToPath = to;
  if (plan.Planned.load(std::memory_order_acquire)) {
    PathInFolder(folder, to, toPath, sizeof toPath);
    event.ToPath = toPath;
  }
  return Planned(event, policy, [&] {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int result = ::linkat(AT_FDCWD, self, folder, to, AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) result = ::linkat(fd, "", folder, to, AT_EMPTY_PATH);
    return result;
  });
}

int StatAt(int folder, const char* name, struct stat* info, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::Lstat, name, folder), policy,
                 [&] { return ::fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW); });
}

ssize_t ReadLinkAt(int folder, const char* name, char* buffer, size_t size, const CallPolicy& policy) {
  return Planned(OnPath(FileCall::ReadLink, name, folder), policy,
                 [&] { return ::readlinkat(folder, name, buffer, size); });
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
