// SPDX-License-Identifier: MIT
// PendingWork: while it lives, work on users' files that the run ends in
// the middle of (a console interrupt ends it at any system call, a run-time
// failure anywhere) is abandoned by an exit step: a FileReplacement leaves
// no new file beside its target, a resource update takes its store back.
// Only a kill escapes it. A run has one piece of work pending at a time.
#pragma once

namespace marvek {

class PendingWork {
 public:
  // work: anything with an Abandon() that may be called at the run's end.
  template <class Work>
  explicit PendingWork(Work& work)
      : PendingWork(&work, [](void* held) { static_cast<Work*>(held)->Abandon(); }) {}
  ~PendingWork() { Release(); }
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;

  // The work is over (finished or abandoned already): the run's end leaves
  // it alone. For work that ends before the scope that holds it does, as
  // where a failure ends the run without leaving that scope.
  static void Release();

 private:
  PendingWork(void* work, void (*abandon)(void*));
};

}  // namespace marvek
