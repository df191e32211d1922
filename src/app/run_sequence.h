// SPDX-License-Identifier: MIT
// The program's main line: start-up, the command line, reading the text file
// and writing it through one of the two output paths.
#pragma once

namespace marvek {

// Runs the whole program; does not return (every run ends through EndRun).
[[noreturn]] int RunMarvek(int argc, char** argv);

}  // namespace marvek
