// SPDX-License-Identifier: MIT
// One header, named by LAYERING_HEADER, included by a file of the layer
// under test: it compiles only where that layer stands above the header's.
#include LAYERING_HEADER

int LayeringProbe() { return 0; }
