// SPDX-License-Identifier: MIT
#include "support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace marvek::testing {

// Forks so that the change of user ends with the child; its exit code brings the result back.
int RunAsUser(uid_t uid, const std::function<int()>& act) {
  pid_t child = ::fork();
  if (child == 0) {
    if (uid != ::geteuid()) {
      // Groups go first: once setuid has given up root, the process may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    }
    ::_exit(act());
  }
  if (child < 0) return 100;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return 100;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

bool AsUser(uid_t uid, const std::function<bool()>& what) {
  return RunAsUser(uid, [&] { return what() ? 0 : 1; }) == 0;
}

}  // namespace marvek::testing
