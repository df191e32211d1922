// SPDX-License-Identifier: MIT
#include "res_tool/text_prefetch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/counted_string.h"
#include "base/interrupts.h"
#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "platform/file_calls.h"

namespace marvek {
namespace {

// How often a run waiting for a text looks for a console interrupt.
constexpr auto kInterruptLook = std::chrono::milliseconds(20);

void Fail(FetchedText& text, int error, const FolderEntry& entry) {
  text.Result = FetchedText::Outcome::OpenFailed;
  text.Error = error;
  text.LinkRefused = entry.LinkRefused();
  if (text.LinkRefused) std::snprintf(text.LinkPath, sizeof text.LinkPath, "%s", entry.Path());
}

// Reads the regular file of size bytes whole, one read of size + 1 bytes
// seeing its end; as the run's input would, a short read that brings
// exactly size bytes ends it. False, nothing read, when no block can be had.
bool ReadWhole(int fd, std::uint64_t size, FetchedText& text) {
  std::size_t capacity = static_cast<std::size_t>(size) + 1;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (bytes == nullptr) return false;
  std::size_t total = 0;
  for (;;) {
    if (total == capacity) {
      // The file grew since its status was taken.
      auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes, capacity * 2));
      if (grown == nullptr) {
        text.ReadError = ENOMEM;
        break;
      }
      bytes = grown;
      capacity *= 2;
    }
    std::size_t asked = capacity - total;
    ssize_t got = platform::Read(fd, bytes + total, asked);
    if (got < 0) {
      text.ReadError = errno != 0 ? errno : EIO;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < asked && total == size) break;
  }
  text.Bytes = bytes;
  text.Size = total;
  text.ReadWhole = true;
  return true;
}

// The opened text, of status info when known.
void TakeOpened(int fd, FetchedText& text) {
  text.StatusKnown = platform::Fstat(fd, &text.Info) == 0;
  if (text.StatusKnown && !S_ISREG(text.Info.st_mode)) {
    // Opened without waiting only to be looked at: the run opens it as it
    // opens any such file.
    platform::Close(fd);
    text = FetchedText{};
    return;
  }
  text.Result = FetchedText::Outcome::Opened;
  auto size = static_cast<std::uint64_t>(text.StatusKnown ? text.Info.st_size : 0);
  if (text.StatusKnown && size <= TextPrefetch::kWholeTextBytes && ReadWhole(fd, size, text)) {
    platform::Close(fd);
    return;
  }
  text.Descriptor = fd;
}

}  // namespace

void FetchText(const char* path, FetchedText& text) {
  text = FetchedText{};
  FolderEntry entry(platform::kPlainCalls);
  for (;;) {
    if (!entry.Place(path)) return Fail(text, errno, entry);
    // O_NONBLOCK: a FIFO is opened at once, without waiting for a writer;
    // it changes nothing for a regular file.
    int fd = entry.OpenFile(O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return TakeOpened(fd, text);
    if (errno == ELOOP) continue;     // a link put at the name since the walk
    if (errno == ENOENT) return;      // perhaps an open pipe without a name: the run's
    return Fail(text, errno, entry);  // as OpenToRead fails
  }
}

TextPrefetch::~TextPrefetch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  readyChanged_.notify_all();
  for (int i = 0; i < helpers_; ++i) ::pthread_join(threads_[i], nullptr);
  for (Slot& slot : slots_) Clear(slot.Text);
}

bool TextPrefetch::Start() {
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
    while (!slot.Ready) {
      readyChanged_.wait_for(hold, kInterruptLook);
      if (InterruptNoted()) {
        hold.unlock();
        PollInterrupt();
        hold.lock();
      }
    }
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
    taken_ = i + 1;
  }
  readyChanged_.notify_all();
}

void* TextPrefetch::HelperMain(void* self) {
  static_cast<TextPrefetch*>(self)->RunHelper();
  return nullptr;
}

void TextPrefetch::RunHelper() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    readyChanged_.wait(hold, [this] {
      return stopping_ || (nextToFetch_ < items_.Count() && nextToFetch_ < taken_ + kTextsAhead);
    });
    if (stopping_) return;
    int i = nextToFetch_++;
    hold.unlock();
    // The slot is this text's alone until it is ready: the one before it
    // in the slot was released.
    Slot& slot = SlotOf(i);
    FileName name(items_.Text(i));
    if (name.TooLong()) {
      slot.Text = FetchedText{};
    } else {
      FetchText(name.CString(), slot.Text);
    }
    hold.lock();
    slot.Ready = true;
    readyChanged_.notify_all();
  }
}

void TextPrefetch::Clear(FetchedText& text) {
  if (text.Descriptor >= 0) OsClose(text.Descriptor);
  std::free(text.Bytes);
  text = FetchedText{};
}

}  // namespace marvek
