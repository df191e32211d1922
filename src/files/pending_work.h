// SPDX-License-Identifier: MIT
// PendingWork: the registry of work on users' files under way, which a run
// that ends in the middle of it (a console interrupt or a request to end
// ends it at any system call, a run-time failure anywhere) abandons by an
// exit step: a FileReplacement leaves no new file beside its target, a
// resource update takes its store back. Any number of pieces of work are
// pending at once; the run's end abandons each once, the newest first.
// Only a kill escapes it.
//
// Each PendingWork is one entry, linked into the process's list while it
// holds work, so the registry takes no allocation and no room of its own:
// it lives in the object that does the work (FileReplacement holds one
// from the moment it may make a new file) or on the stack of the caller
// that guards a piece of work. An entry must not be moved while it holds
// work; it leaves the list when released or destroyed.
#pragma once

namespace marvek {

class PendingWork {
 public:
  PendingWork() = default;
  // work: anything with an Abandon() that may be called at the run's end.
  template <class Work>
  explicit PendingWork(Work& work) {
    Hold(work);
  }
  ~PendingWork() { Release(); }
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;

  // The work is pending from now on: the newest in the list. An entry that
  // holds work already is moved to the newest place.
  template <class Work>
  void Hold(Work& work) {
    Enlist(&work, [](void* held) { static_cast<Work*>(held)->Abandon(); });
  }
  // The work is over (finished or abandoned already): the run's end leaves
  // it alone. For work that ends before the scope that holds it does, as
  // where a failure ends the run without leaving that scope.
  void Release();
  bool Held() const { return work_ != nullptr; }

 private:
  friend void AbandonAllPendingWork();
  void Enlist(void* work, void (*abandon)(void*));

  void* work_ = nullptr;
  void (*abandon_)(void*) = nullptr;
  PendingWork* older_ = nullptr;
  PendingWork* newer_ = nullptr;
};

// Abandons every piece of pending work, the newest first, and empties the
// list: what the run's end does. Work a step enlists meanwhile is
// abandoned too.
void AbandonAllPendingWork();

}  // namespace marvek
