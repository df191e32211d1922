// SPDX-License-Identifier: MIT
// marvek-res's main line: start-up (ToolConsole), the command line, and
// the exit code.
//
//   marvek-res compact FILE          only the records the index references
//   marvek-res remove FILE KEY...    the items KEY... taken out, then compact
//   marvek-res build FILE [OPTIONS] TEXT KEY...   FILE anew from the texts
//   marvek-res add FILE [OPTIONS] TEXT KEY...     the texts stored into FILE
//   marvek-res verify FILE [OPTIONS] TEXT KEY...  FILE compared with a build
//   marvek-res [--help] | --version
//
// Exit codes: 0 success; 1 the file cannot be opened or rewritten, holds no
// resource part, is damaged, lacks a KEY, or a text or an item list cannot
// be read (told on standard error, the file unchanged); 2 wrong usage.
// Nothing is written to standard output but the help and the version.
#pragma once

namespace marvek {

// Runs the whole program; every run ends through EndRun.
[[noreturn]] int RunMarvekRes(int argc, char** argv);

}  // namespace marvek
