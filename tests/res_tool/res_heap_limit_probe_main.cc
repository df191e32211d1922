// SPDX-License-Identifier: MIT
// marvek-res with the heap's allocation count limited, for the memory
// tests: `res_heap_limit_probe <count> <marvek-res's arguments>` runs
// marvek-res as it is, except that the allocation after the first <count>
// of the whole run, start-up included, fails as exhausted memory does.
#include <cstdlib>

#include "base/heap.h"
#include "res_tool/res_command.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  marvek::SetHeapAllocationLimit(std::strtoull(argv[1], nullptr, 10));
  argv[1] = argv[0];
  return marvek::RunMarvekRes(argc - 1, argv + 1);
}
