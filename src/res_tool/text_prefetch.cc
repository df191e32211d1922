// SPDX-License-Identifier: MIT
#include "res_tool/text_prefetch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/counted_string.h"
#include "base/interrupts.h"
#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "platform/file_calls.h"

namespace marvek {
namespace {

// How often a run waiting for a text looks for a console interrupt.
constexpr auto kInterruptLook = std::chrono::milliseconds(20);
// How often an idle helper looks for room for more texts.
constexpr auto kRoomLook = std::chrono::microseconds(200);

void Fail(FetchedText& text, int error, const FolderEntry& entry) {
  text.Result = FetchedText::Outcome::OpenFailed;
  text.Error = error;
  text.LinkRefused = entry.LinkRefused();
  if (!text.LinkRefused) return;
  std::size_t length = std::strlen(entry.Path());
  if (length >= sizeof text.LinkPath) length = sizeof text.LinkPath - 1;
  std::memcpy(text.LinkPath, entry.Path(), length);
  text.LinkPath[length] = '\0';
}

// The text's block made at least bytes long (a page at least, so that
// small texts seldom grow it); false when it cannot be.
bool MakeRoom(FetchedText& text, std::size_t bytes) {
  if (text.Capacity >= bytes) return true;
  constexpr std::size_t kLeast = 4096;
  std::size_t capacity = bytes < kLeast ? kLeast : bytes;
  auto* grown = static_cast<std::uint8_t*>(std::realloc(text.Bytes, capacity));
  if (grown == nullptr) return false;
  text.Bytes = grown;
  text.Capacity = capacity;
  return true;
}

void CopyFailure(const FetchedText& failure, FetchedText& text) {
  text.Result = failure.Result;
  text.Error = failure.Error;
  text.LinkRefused = failure.LinkRefused;
  std::memcpy(text.LinkPath, failure.LinkPath, sizeof text.LinkPath);
}

// Reads the regular file of size bytes whole, one read of size + 1 bytes
// seeing its end; as the run's input would, a short read that brings
// exactly size bytes ends it. False, nothing read, when no block can be had.
bool ReadWhole(int fd, std::uint64_t size, FetchedText& text) {
  if (!MakeRoom(text, static_cast<std::size_t>(size) + 1)) return false;
  std::size_t total = 0;
  for (;;) {
    // A file that grew since its status was taken.
    if (total == text.Capacity && !MakeRoom(text, text.Capacity * 2)) {
      text.ReadError = ENOMEM;
      break;
    }
    std::size_t asked = text.Capacity - total;
    ssize_t got = platform::Read(fd, text.Bytes + total, asked);
    if (got < 0) {
      text.ReadError = errno != 0 ? errno : EIO;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < asked && total == size) break;
  }
  text.Size = total;
  text.ReadWhole = true;
  return true;
}

// Whether the name in the folder is a regular file, as far as a look tells;
// a failing look leaves the answer to the open.
bool NamesARegularFile(int folder, const char* name) {
  struct stat info {};
  if (platform::StatAt(folder, name, &info, platform::kPlainCalls) != 0) return true;
  return S_ISREG(info.st_mode);
}

// The opened text, of status info when known.
void TakeOpened(int fd, FetchedText& text) {
  text.StatusKnown = platform::Fstat(fd, &text.Info) == 0;
  if (text.StatusKnown && !S_ISREG(text.Info.st_mode)) {
    // Opened without waiting only to be looked at: the run opens it as it
    // opens any such file.
    platform::Close(fd);
    text.Reset();
    return;
  }
  auto size = static_cast<std::uint64_t>(text.StatusKnown ? text.Info.st_size : 0);
  if (text.StatusKnown && size > TextPrefetch::kWholeTextBytes) {
    // A large text is the run's to read in turn, a block at a time: texts
    // ahead hold no descriptors, which a low limit on open files would
    // run out of.
    platform::Close(fd);
    text.Reset();
    return;
  }
  text.Result = FetchedText::Outcome::Opened;
  if (text.StatusKnown && size <= TextPrefetch::kWholeTextBytes && ReadWhole(fd, size, text)) {
    platform::Close(fd);
    return;
  }
  text.Descriptor = fd;
}

}  // namespace

void FetchedText::Reset() {
  Result = Outcome::LeftToRun;
  Error = 0;
  LinkRefused = false;
  LinkPath[0] = '\0';
  StatusKnown = false;
  Info = {};
  Descriptor = -1;
  Size = 0;
  ReadError = 0;
  ReadWhole = false;
}

void FetchText(const char* path, FetchedText& text) {
  text.Reset();
  FolderEntry entry(platform::kPlainCalls);
  for (;;) {
    if (!entry.Place(path)) return Fail(text, errno, entry);
    if (!NamesARegularFile(entry.Folder(), entry.Name())) return;
    // O_NONBLOCK: should the name have become a FIFO since the look, it is
    // opened at once, without waiting for a writer.
    int fd = entry.OpenFile(O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return TakeOpened(fd, text);
    if (errno == ELOOP) continue;     // a link put at the name since the walk
    if (errno == ENOENT) return;      // perhaps an open pipe without a name: the run's
    return Fail(text, errno, entry);  // as OpenToRead fails
  }
}

int HeldFolders::FolderOf(const char* path, std::size_t folderLength, FetchedText& text) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < count_; ++i) {
    Held& held = held_[i];
    if (std::strlen(held.Path) != folderLength || std::memcmp(held.Path, path, folderLength) != 0) continue;
    if (held.Reached) return held.Entry.Folder();
    CopyFailure(held.Failure, text);
    return -1;
  }
  if (count_ == kMostFolders || folderLength + 2 > kFileNameBytes) return -1;
  Held& held = held_[count_++];
  std::memcpy(held.Path, path, folderLength);
  held.Path[folderLength] = '\0';
  // The folder as the entry "." inside it: the walk holds the folder that
  // holds that entry, the folder itself.
  char self[kFileNameBytes];
  std::memcpy(self, path, folderLength);
  std::memcpy(self + folderLength, ".", 2);
  held.Reached = held.Entry.Place(self);
  if (held.Reached) return held.Entry.Folder();
  Fail(held.Failure, errno, held.Entry);
  CopyFailure(held.Failure, text);
  return -1;
}

void HeldFolders::Fetch(const char* path, FetchedText& text) {
  text.Reset();
  const char* slash = std::strrchr(path, '/');
  const char* name = slash == nullptr ? path : slash + 1;
  bool plainName = name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
  int folder = plainName ? FolderOf(path, static_cast<std::size_t>(name - path), text) : -1;
  if (text.Result == FetchedText::Outcome::OpenFailed) return;
  if (folder >= 0) {
    struct stat info {};
    bool looked = platform::StatAt(folder, name, &info, platform::kPlainCalls) == 0;
    // Only a regular file is opened ahead: the open of a FIFO would let its
    // writer go on, and the close that follows would leave it with no reader;
    // a device's open or close may do something. The run opens those itself.
    if (looked && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
    int fd = platform::OpenAt(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0,
                              platform::kPlainCalls);
    if (fd >= 0) return TakeOpened(fd, text);
  }
  FetchText(path, text);
}

TextPrefetch::~TextPrefetch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  roomMade_.notify_all();
  for (int i = 0; i < helpers_; ++i) ::pthread_join(threads_[i], nullptr);
  if (slots_ != nullptr) {
    for (int i = 0; i < kTextsAhead; ++i) {
      Clear(slots_[i].Text);
      std::free(slots_[i].Text.Bytes);
    }
  }
  delete[] slots_;
  delete folders_;
}

bool TextPrefetch::Start() {
  slots_ = new (std::nothrow) Slot[kTextsAhead];
  folders_ = new (std::nothrow) HeldFolders;
  if (slots_ == nullptr || folders_ == nullptr) return false;
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  int wanted = cores < 1 ? 1 : cores < kMostHelpers ? static_cast<int>(cores) : kMostHelpers;
  // The helpers begin with every signal blocked, so that each signal is
  // the run's thread's.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  while (helpers_ < wanted && ::pthread_create(&threads_[helpers_], nullptr, &HelperMain, this) == 0)
    ++helpers_;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return helpers_ > 0;
}

FetchedText& TextPrefetch::Take(int i) {
  Slot& slot = SlotOf(i);
  {
    std::unique_lock<std::mutex> hold(lock_);
    // A run that waits goes on once many texts are ready, or no more come
    // for now, not at each one: a wake for every text would cost more than
    // the text's own calls.
    while (!slot.Ready || (awaited_ == i && !RunGoesOn(i))) {
      awaited_ = i;
      textReady_.wait_for(hold, kInterruptLook);
      if (InterruptNoted()) {
        hold.unlock();
        PollInterrupt();
        hold.lock();
      }
    }
    awaited_ = -1;
  }
  // The run ends on an interrupt here as it would on the text's open.
  PollInterrupt();
  return slot.Text;
}

void TextPrefetch::Release(int i) {
  Slot& slot = SlotOf(i);
  Clear(slot.Text);
  {
    std::lock_guard<std::mutex> hold(lock_);
    slot.Ready = false;
    --readyTexts_;
    taken_ = i + 1;
  }
}

void* TextPrefetch::HelperMain(void* self) {
  static_cast<TextPrefetch*>(self)->RunHelper();
  return nullptr;
}

void TextPrefetch::RunHelper() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // Idle helpers look for room now and then rather than being woken: a
    // wake costs the run's thread more than a text's own calls.
    if (!stopping_ && nextToFetch_ < items_.Count() && Room() == 0) {
      while (!stopping_ && Room() < kTextsAhead / 2) roomMade_.wait_for(hold, kRoomLook);
    }
    // Done once every text is fetched.
    if (stopping_ || nextToFetch_ >= items_.Count()) return;
    int i = nextToFetch_++;
    ++fetching_;
    hold.unlock();
    // The slot is this text's alone until it is ready: the one before it
    // in the slot was released.
    Slot& slot = SlotOf(i);
    FileName name(items_.Text(i));
    if (name.TooLong()) {
      slot.Text.Reset();
    } else {
      folders_->Fetch(name.CString(), slot.Text);
    }
    hold.lock();
    slot.Ready = true;
    --fetching_;
    ++readyTexts_;
    if (awaited_ >= 0 && RunGoesOn(awaited_)) textReady_.notify_one();
  }
}

void TextPrefetch::Clear(FetchedText& text) {
  if (text.Descriptor >= 0) OsClose(text.Descriptor);
  text.Reset();
}

}  // namespace marvek
