// SPDX-License-Identifier: MIT
#include "dump/dump_command.h"

// The command's result becomes the exit code of the process.
int main(int argc, char** argv) { return marvek::RunMarvekDump(argc, argv); }
