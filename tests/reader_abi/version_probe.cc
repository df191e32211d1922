// SPDX-License-Identifier: MIT
// Prints the version the header declares and the one the shared library
// answers, one a line, for versions.sh to hold against the others.
#include <cstdio>

#include "marvek/marvek.h"

int main() {
  std::printf("%d.%d\n%s\n", MARVEK_VERSION_MAJOR, MARVEK_VERSION_MINOR, marvek_version());
  return 0;
}
