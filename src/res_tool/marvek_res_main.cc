// SPDX-License-Identifier: MIT
#include "res_tool/res_command.h"

// Hands the command line to RunMarvekRes, which does not return.
int main(int argc, char** argv) { return marvek::RunMarvekRes(argc, argv); }
