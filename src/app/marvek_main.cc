// SPDX-License-Identifier: MIT
#include "app/run_sequence.h"

// Hands the arguments to RunMarvek, which ends the process itself and never returns here.
int main(int argc, char** argv) { return marvek::RunMarvek(argc, argv); }
