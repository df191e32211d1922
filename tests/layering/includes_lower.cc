// SPDX-License-Identifier: MIT
// A streams-layer file using the layer below it.
#include "formats/coding.h"
#include "streams/stream.h"

int LayeringProbe() { return 0; }
