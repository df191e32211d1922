// The compiler stopped at a chosen file write, for the tests of what a
// killed run leaves: `write_stop_probe <n> <marvek's arguments>` runs marvek
// as it is, except that the process is killed by SIGKILL just before its
// n-th write to a file (the console not counted), as a kill from outside
// would end it there.
#include <cstdlib>

#include "app/run_sequence.h"
#include "base/os_calls.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  marvek::SetFileFaultPlan({.StopAtWrite = std::strtol(argv[1], nullptr, 10)});
  argv[1] = argv[0];
  return marvek::RunMarvek(argc - 1, argv + 1);
}
