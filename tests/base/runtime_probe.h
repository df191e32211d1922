// SPDX-License-Identifier: MIT
// Runs the runtime probe program (runtime_probe_main.cc) as a child, the way
// the end-to-end runner runs marvek, for endings that must be watched from
// outside the test process.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/cli_runner.h"

namespace marvek {

inline testing::CliResult RunProbe(std::vector<std::string> args,
                                   testing::ConsoleKind console = testing::ConsoleKind::File) {
  testing::CliCase run;
  run.Program = MARVEK_RUNTIME_PROBE;
  run.Args = std::move(args);
  run.Console = console;
  return testing::RunCli(run);
}

}  // namespace marvek
