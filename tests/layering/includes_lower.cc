// SPDX-License-Identifier: MIT
// A streams-layer file using the layer below it.
#include "base/byte_order.h"
#include "streams/stream.h"

int LayeringProbe() { return 0; }
