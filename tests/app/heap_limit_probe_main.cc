// SPDX-License-Identifier: MIT
// The compiler with the heap's allocation count limited, for the memory
// tests: `heap_limit_probe <count> <marvek's arguments>` runs marvek as it
// is, except that the allocation after the first <count> of the whole run,
// start-up included, fails as exhausted memory does.
#include <cstdlib>

#include "app/run_sequence.h"
#include "base/heap.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  marvek::SetHeapAllocationLimit(std::strtoull(argv[1], nullptr, 10));
  argv[1] = argv[0];
  return marvek::RunMarvek(argc - 1, argv + 1);
}
