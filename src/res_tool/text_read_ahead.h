// SPDX-License-Identifier: MIT
// The texts of a long item list opened and read a little ahead, on a few
// helper threads, while the run's own thread takes them one after the other
// in the list's order and reads their lines, warns and stores exactly as it
// does a text it reads itself. Most of a build of many small texts is the
// four file calls of each text (open, status, read, close); here they run
// side by side.
//
// What the helpers hand over is the outcome of those calls, and nothing a
// helper does is seen before the run's thread takes it: a text that cannot
// be opened, is larger than a read-ahead block or grows while it is read is
// left to the run's thread unopened, and one that is no regular file is
// handed over open with its status taken; the run reads either as it reads
// any text, so messages, the first failure and every byte stay those of a
// reading in turn. Only texts that are no regular file stay open ahead. Only these differ:
// the texts behind the one a run stops at may have been opened, and a
// helper may wait on a text (a FIFO) before the run gets there.
//
// Helpers are only started while the file-call seam is plain, so that a
// test that counts or fails the Nth call sees the calls in order on one
// thread. They share with the run's thread a copy of the names, a few
// atomic counters (the next item to claim, the items taken), and each text's
// outcome, handed over once through its slot's atomic mark; the mutex is
// only for sleeping and waking. They never end the run: an interrupt is the
// run thread's to act on, and it looks for one while it waits. A helper
// still waiting in a call when the run is done is left to end with the
// process; the shared state is freed by the last of them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "res_tool/item_list.h"

namespace marvek {

struct AheadText {
  enum class Outcome : std::uint8_t {
    ReadHere,  // nothing was done: read the text as ever
    Opened,    // Descriptor is open on it; Status taken when StatusTaken
    Whole,     // Bytes (Size of them) are all of it, read and closed
  };
  Outcome Is = Outcome::ReadHere;
  int Descriptor = -1;
  bool StatusTaken = false;
  struct stat Status {};
  std::uint8_t* Bytes = nullptr;  // the read-ahead's, until the next Take
  std::size_t Size = 0;
  int ReadError = 0;  // a read after the Bytes failed with it (Whole)
};

class TextReadAhead {
 public:
  // Fewer items than this are read in turn: threads would cost more than
  // they win.
  static constexpr int kFewestItems = 32;

  // Starts helpers for the texts of items when that is worth it and
  // allowed; Active() tells.
  explicit TextReadAhead(const ItemList& items);
  TextReadAhead(const TextReadAhead&) = delete;
  TextReadAhead& operator=(const TextReadAhead&) = delete;
  // Stops the helpers; outcomes not taken are closed and freed.
  ~TextReadAhead();

  bool Active() const { return shared_ != nullptr; }
  // The outcome of item i's text; items are taken in order, each once. An
  // Opened descriptor is the taker's to close.
  AheadText Take(int i);

  struct Shared;

 private:
  void Advance(int i);

  Shared* shared_ = nullptr;
};

}  // namespace marvek
