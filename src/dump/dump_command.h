// SPDX-License-Identifier: MIT
// marvek-dump's main line: start-up (ToolConsole), the command line, and
// the exit code.
//
//   marvek-dump list FILE          what FILE holds
//   marvek-dump text FILE [KEY]    the lines of a StringList, CR LF after each
//   marvek-dump tree FILE [KEY]    the whole record as an indented tree
//   marvek-dump extract FILE DIR   every StringList as a text file in DIR
//   marvek-dump print FILE         every item's key and lines, to read
//   marvek-dump diff FILE1 FILE2   the items added, removed and changed
//   marvek-dump [--help | -h] | --version
//
// KEY names an item of a resource part (default "Txt"); a stream file holds
// one record and no keys. Exit codes: 0 success; 1 the file cannot be
// opened, holds no such item or is damaged (told on standard error); 2 wrong
// usage; diff: 0 the same items, 1 not, 2 trouble or wrong usage. Standard
// output carries only the listing, text, tree or differences.
#pragma once

#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

// In the order of the command table of RunMarvekDump.
enum class DumpCommand { List, Text, Tree, Extract, Print, Diff };

// Runs one command over the named file; the exit code. For Extract, key
// names the folder.
int RunDumpCommand(DumpCommand command, std::string_view file, const std::string_view* key, TextWriter& out,
                   TextWriter& err);

// Runs the whole program; every run ends through EndRun.
[[noreturn]] int RunMarvekDump(int argc, char** argv);

}  // namespace marvek
