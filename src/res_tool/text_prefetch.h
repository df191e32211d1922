// SPDX-License-Identifier: MIT
// TextPrefetch: the texts of an item list opened, looked at and read a few
// items ahead of the run, on a few helper threads, so that the file calls of
// many small texts overlap. The run takes each text strictly in the list's
// order and decides everything about it itself (a refusal, a warning, the
// lines), so what it tells and writes is the same as when it reads each text
// in turn.
//
// A helper does only what a reading run would do first for a text: walk its
// path as OpenToRead does (its folder's walk kept for the texts after it in
// the same folder), open it from its folder, take its status, and, for a
// regular file of at most kWholeTextBytes, read it whole and close it. Its
// calls go through the seam under the plain policy (every EINTR retried,
// nothing decided), with every signal blocked, so a console interrupt
// reaches the run's thread, which ends the run as on any call: Take polls
// for it. Any text a helper cannot take as a small plain file (no file at
// the last name, which may be an open pipe without a name; a FIFO, device
// or socket, which is opened without waiting, looked at and closed again;
// a regular file of more than kWholeTextBytes, looked at and closed again)
// is left to the run, which reads it as before.
//
// Memory in flight is bounded: at most kTextsAhead texts past the one the
// run has, each at most kWholeTextBytes. A descriptor is held ahead only
// where a text's status or a block for it could not be had.
// Blocks come from the C library, never from the heap, which is the run's
// thread's alone.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "files/folder_entry.h"
#include "platform/file_calls.h"
#include "platform/host_sizes.h"
#include "res_tool/item_list.h"

namespace marvek {

// What a helper found for one text.
struct FetchedText {
  enum class Outcome : std::uint8_t {
    LeftToRun,   // the run opens and reads it itself, as before
    OpenFailed,  // Error; LinkRefused with LinkPath naming the link not followed
    Opened,      // StatusKnown with Info; Bytes when read whole, else Descriptor
  };
  Outcome Result = Outcome::LeftToRun;
  int Error = 0;
  bool LinkRefused = false;
  char LinkPath[kFileNameBytes] = {};
  bool StatusKnown = false;
  struct stat Info {};
  int Descriptor = -1;            // the open text, the run's to close; -1 when read whole
  std::uint8_t* Bytes = nullptr;  // the whole text when read whole, in a block kept for the next
  std::size_t Size = 0;
  std::size_t Capacity = 0;  // of the block (malloc's)
  int ReadError = 0;         // the errno of the read that failed after Size bytes
  bool ReadWhole = false;

  // Back to nothing found, the block kept.
  void Reset();
};

// The folders the helpers reach their texts through: each reached once, as
// OpenToRead reaches it (the first text in it walks "FOLDER/."), and kept
// open to the end, so that every later text in it is opened from it at its
// name, never following a link there. A folder that cannot be reached
// fails the open of each text in it as that text's own walk would fail
// (the same names walked up to it). A text at a link, or one that cannot
// be opened from its folder, is fetched by FetchText, which walks its
// whole path again and tells what it finds; so are the texts of folders
// past the first kMostFolders. Each folder is reached once whichever helper comes
// first, so a run makes the same calls whatever the helpers' order.
class HeldFolders {
 public:
  static constexpr int kMostFolders = 8;

  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;

  void Fetch(const char* path, FetchedText& text);

 private:
  struct Held {
    FolderEntry Entry{platform::kPlainCalls};
    char Path[kFileNameBytes] = {};  // the folder part of its texts' paths, with its last slash
    bool Reached = false;
    FetchedText Failure;  // why it cannot be reached
  };
  // The folder's descriptor, reached now if it is new; -1 with text as its
  // failure when it cannot be, or -1 alone when there is no room for it.
  int FolderOf(const char* path, std::size_t folderLength, FetchedText& text);

  std::mutex lock_;
  Held held_[kMostFolders];
  int count_ = 0;
};

class TextPrefetch {
 public:
  static constexpr int kTextsAhead = 256;
  static constexpr std::size_t kWholeTextBytes = std::size_t{256} * 1024;
  static constexpr int kMostHelpers = 4;

  explicit TextPrefetch(const ItemList& items) : items_(items) {}
  TextPrefetch(const TextPrefetch&) = delete;
  TextPrefetch& operator=(const TextPrefetch&) = delete;
  // Stops and joins the helpers; closes what the run did not take, and
  // frees the blocks.
  ~TextPrefetch();

  // Starts the helpers (min(kMostHelpers, cores)); false when none could
  // be started (or no memory had for them), the run then reading every
  // text itself.
  bool Start();
  bool Started() const { return helpers_ > 0; }

  // Text i as a helper found it, waiting for it; i goes up by one from 0,
  // and each text taken is given back by Release before the next is taken.
  // The descriptor and bytes are the caller's to use until Release.
  FetchedText& Take(int i);
  // Done with the text taken: its descriptor (unless the caller took it,
  // setting Descriptor to -1) closed, its block kept for a later text.
  void Release(int i);

 private:
  struct Slot {
    FetchedText Text;
    bool Ready = false;
  };

  static void* HelperMain(void* self);
  void RunHelper();
  Slot& SlotOf(int i) { return slots_[i % kTextsAhead]; }
  // Texts that may be fetched before the run releases another (lock_ held).
  int Room() const { return taken_ + kTextsAhead - nextToFetch_; }
  // Whether the run, waiting for text i, goes on (lock_ held).
  bool RunGoesOn(int i) { return SlotOf(i).Ready && (readyTexts_ >= kTextsAhead / 2 || fetching_ == 0); }
  static void Clear(FetchedText& text);

  const ItemList& items_;
  std::mutex lock_;
  std::condition_variable textReady_;  // the text the run waits for is ready
  std::condition_variable roomMade_;   // the helpers stop
  int awaited_ = -1;                   // the text the run waits for
  int fetching_ = 0;                   // texts helpers are fetching now
  int readyTexts_ = 0;                 // fetched, not yet released
  int nextToFetch_ = 0;
  int taken_ = 0;  // texts the run has released: room for kTextsAhead past it
  bool stopping_ = false;
  Slot* slots_ = nullptr;  // kTextsAhead of them, from Start on
  HeldFolders* folders_ = nullptr;
  pthread_t threads_[kMostHelpers] = {};
  int helpers_ = 0;
};

// What a helper does for one text, on the calling thread: FetchText(path,
// text) fills text as described above (exposed for tests).
void FetchText(const char* path, FetchedText& text);

}  // namespace marvek
