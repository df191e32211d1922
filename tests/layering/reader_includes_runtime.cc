// SPDX-License-Identifier: MIT
// A file of the reading library reaching for the run-time ending, which the
// library must never link: a fault in a file must not end the caller.
#include "base/run_end.h"

int LayeringProbe() { return 0; }
