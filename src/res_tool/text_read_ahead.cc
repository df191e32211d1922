// SPDX-License-Identifier: MIT
#include "res_tool/text_read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/counted_string.h"
#include "base/interrupts.h"
#include "base/os_calls.h"

namespace marvek {
namespace {

constexpr int kMostHelpers = 4;
// Texts opened ahead of the one the run takes, and the largest text read
// whole ahead: at most 16 MiB held for the run.
constexpr int kWindow = 256;
constexpr std::size_t kLargestAheadText = 65536;
// How often the run's thread, waiting for a text, looks for an interrupt.
constexpr std::chrono::milliseconds kInterruptLook{10};
// Looks at a text's mark before the run's thread sleeps on it: a text
// being read is usually ready within microseconds, sooner than a sleep and
// a wake-up.
constexpr int kSpins = 4096;
constexpr int kYields = 256;

// How many helpers, and whether the run's thread may wait for a text by
// looking at its mark again and again: with a processor of its own it
// should (a sleep and a wake-up cost more than the wait), so it keeps one;
// with two processors in all, that would take one from the helpers, so
// two helpers share them and the run sleeps while it waits.
struct HelperPlan {
  int Helpers = 0;
  bool RunSpins = false;
};
HelperPlan PlanHelpers() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (usable < 2) return {};
  if (usable == 2) return {2, false};
  return {usable - 1 < kMostHelpers ? usable - 1 : kMostHelpers, true};
}

void Discard(AheadText& text) {
  if (text.Descriptor >= 0) OsClose(text.Descriptor);
  text = AheadText{};
}

// The calls a reading in turn makes, up to the text's bytes, which go to
// buffer (made at its first use, kLargestAheadText + 1 bytes); whatever a
// reading in turn would have to tell about is left to it.
AheadText ReadAhead(const FileName& name, std::uint8_t*& buffer) {
  AheadText text;
  if (name.TooLong()) return text;
  int fd = OsOpen(name.CString(), O_RDONLY);
  if (fd < 0) return text;
  text.Is = AheadText::Outcome::Opened;
  text.Descriptor = fd;
  text.StatusTaken = OsFstat(fd, &text.Status) == 0;
  // What is no regular file stays open for the run (a FIFO's writer may
  // have come and gone); a large regular file is closed and left to the run
  // to open, so that the descriptors held ahead stay few.
  if (!text.StatusTaken || !S_ISREG(text.Status.st_mode)) return text;
  if (text.Status.st_size < 0 || static_cast<std::uint64_t>(text.Status.st_size) > kLargestAheadText) {
    OsClose(fd);
    return AheadText{};
  }
  // One byte more than the status says: a read that fills it all tells of
  // a file that grew, which is left to the run's thread.
  auto size = static_cast<std::size_t>(text.Status.st_size);
  if (buffer == nullptr) buffer = static_cast<std::uint8_t*>(std::malloc(kLargestAheadText + 1));
  if (buffer == nullptr) return text;
  std::uint8_t* bytes = buffer;
  std::size_t used = 0;
  int error = 0;
  for (;;) {
    ssize_t got = OsRead(fd, bytes + used, size + 1 - used);
    if (got < 0) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used == size + 1) {
      OsClose(fd);
      return AheadText{};
    }
    // A read that came back short at the size the status gave ends the
    // text, as the run's own reading ends it.
    if (used == size) break;
  }
  OsClose(fd);
  text.Is = AheadText::Outcome::Whole;
  text.Descriptor = -1;
  text.Bytes = bytes;
  text.Size = used;
  text.ReadError = error;
  return text;
}

}  // namespace

struct TextReadAhead::Shared {
  // A slot's text is being read (or not yet claimed), ready, or no longer
  // wanted; whoever sees the other side's mark last frees it.
  enum State : int { Reading, Ready, Abandoned };
  struct Slot {
    AheadText Text;
    std::atomic<int> Is{Reading};
    // Where its texts' bytes are read, by one helper at a time.
    std::uint8_t* Buffer = nullptr;
  };

  // The texts' names, copied: helpers may outlive the run's item list.
  char* Names = nullptr;
  std::size_t* NameStarts = nullptr;  // Count + 1 of them
  int Count = 0;
  bool RunSpins = false;
  Slot Slots[kWindow];  // item i in Slots[i % kWindow]

  std::atomic<int> NextClaim{0};  // the first item no one has claimed
  std::atomic<int> Taken{0};      // items the run has taken (the run alone writes it)
  std::atomic<bool> Stopped{false};
  std::atomic<int> Users{1};  // the run and each helper: the last one deletes this

  // Only for sleeping and waking:
  std::mutex Lock;
  std::condition_variable Room;       // helpers wait for room ahead of the run
  std::condition_variable TextReady;  // the run waits for a text
  std::atomic<int> HelpersWaiting{0};
  std::atomic<bool> RunWaiting{false};

  ~Shared() {
    for (Slot& slot : Slots) std::free(slot.Buffer);
    delete[] Names;
    delete[] NameStarts;
  }

  void Leave() {
    if (Users.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static void* Help(void* context) {
    auto* shared = static_cast<Shared*>(context);
    shared->HelpLoop();
    shared->Leave();
    return nullptr;
  }

  // The next item with room for it, or -1 when there is none to claim.
  int Claim() {
    for (;;) {
      int next = NextClaim.load(std::memory_order_acquire);
      if (next >= Count || Stopped.load()) return -1;
      if (next >= Taken.load(std::memory_order_acquire) + kWindow) {
        std::unique_lock<std::mutex> held(Lock);
        HelpersWaiting.fetch_add(1);
        Room.wait(held, [&] {
          return Stopped.load() || NextClaim.load() >= Count ||
                 NextClaim.load() < Taken.load(std::memory_order_acquire) + kWindow;
        });
        HelpersWaiting.fetch_sub(1);
        continue;
      }
      if (NextClaim.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
        // Seen after the claim: either this helper stops, or the run's stop
        // sees the claim and marks its slot.
        if (Stopped.load()) return -1;
        return next;
      }
    }
  }

  void HelpLoop() {
    MakeThisAHelperThread();
    FileName name;
    for (int item; (item = Claim()) >= 0;) {
      name.Assign({Names + NameStarts[item], NameStarts[item + 1] - NameStarts[item]});
      Slot& slot = Slots[item % kWindow];
      slot.Text = ReadAhead(name, slot.Buffer);
      if (slot.Is.exchange(Ready, std::memory_order_acq_rel) == Abandoned) {
        Discard(slot.Text);
        continue;
      }
      if (RunWaiting.load()) {
        std::lock_guard<std::mutex> held(Lock);
        TextReady.notify_all();
      }
    }
  }
};

TextReadAhead::TextReadAhead(const ItemList& items) {
  if (items.Count() < kFewestItems || !FileCallsArePlain()) return;
  HelperPlan plan = PlanHelpers();
  if (plan.Helpers == 0) return;
  auto* shared = new (std::nothrow) Shared;
  if (shared == nullptr) return;
  shared->RunSpins = plan.RunSpins;
  int count = items.Count();
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += items.Text(i).size();
  shared->Names = new (std::nothrow) char[bytes + 1];
  shared->NameStarts = new (std::nothrow) std::size_t[static_cast<std::size_t>(count) + 1];
  if (shared->Names == nullptr || shared->NameStarts == nullptr) {
    delete shared;
    return;
  }
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    std::string_view text = items.Text(i);
    shared->NameStarts[i] = at;
    std::memcpy(shared->Names + at, text.data(), text.size());
    at += text.size();
  }
  shared->NameStarts[count] = at;
  shared->Count = count;
  // The helpers are started with every asynchronous signal blocked, so an
  // interrupt always reaches the run's thread.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) ::sigdelset(&all, synchronous);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < plan.Helpers; ++i) {
    // Counted as a user before it can run and leave.
    shared->Users.fetch_add(1);
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, Shared::Help, shared) != 0) {
      shared->Users.fetch_sub(1);
      break;
    }
  }
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  shared_ = shared;
}

TextReadAhead::~TextReadAhead() {
  if (shared_ == nullptr) return;
  Shared& shared = *shared_;
  shared.Stopped.store(true);
  int claimed = shared.NextClaim.load();
  for (int i = shared.Taken.load(std::memory_order_relaxed); i < claimed; ++i) {
    Shared::Slot& slot = shared.Slots[i % kWindow];
    if (slot.Is.exchange(Shared::Abandoned, std::memory_order_acq_rel) == Shared::Ready) Discard(slot.Text);
  }
  {
    std::lock_guard<std::mutex> held(shared.Lock);
    shared.Room.notify_all();
  }
  shared.Leave();
}

AheadText TextReadAhead::Take(int i) {
  if (shared_ == nullptr) return {};
  Shared& shared = *shared_;
  Shared::Slot& slot = shared.Slots[i % kWindow];
  bool ready = slot.Is.load(std::memory_order_acquire) == Shared::Ready;
  if (!ready) {
    int unclaimed = i;
    if (shared.NextClaim.compare_exchange_strong(unclaimed, i + 1, std::memory_order_acq_rel)) {
      // No helper has got to it: the run reads it itself.
      Advance(i);
      return {};
    }
  }
  int spins = shared.RunSpins ? kSpins : 0;
  int yields = shared.RunSpins ? kYields : 0;
  for (int spin = 0; !ready && spin < spins; ++spin)
    ready = slot.Is.load(std::memory_order_acquire) == Shared::Ready;
  for (int yield = 0; !ready && yield < yields; ++yield) {
    ::sched_yield();
    ready = slot.Is.load(std::memory_order_acquire) == Shared::Ready;
  }
  if (!ready) {
    std::unique_lock<std::mutex> held(shared.Lock);
    shared.RunWaiting.store(true);
    while (slot.Is.load() != Shared::Ready) {
      shared.TextReady.wait_for(held, kInterruptLook);
      if (InterruptNoted()) {
        shared.RunWaiting.store(false);
        held.unlock();
        PollInterrupt();
        held.lock();
        shared.RunWaiting.store(true);
      }
    }
    shared.RunWaiting.store(false);
  }
  AheadText text = slot.Text;
  slot.Text = AheadText{};
  slot.Is.store(Shared::Reading, std::memory_order_relaxed);
  Advance(i);
  return text;
}

// The run is done with the items before i: their slots may be used again.
void TextReadAhead::Advance(int i) {
  Shared& shared = *shared_;
  shared.Taken.store(i, std::memory_order_release);
  // Helpers waiting for room are woken now and then, not at every text.
  if (i % (kWindow / 8) == 0 && shared.HelpersWaiting.load() > 0) {
    std::lock_guard<std::mutex> held(shared.Lock);
    shared.Room.notify_all();
  }
}

}  // namespace marvek
