// SPDX-License-Identifier: MIT
// A streams-layer file reaching up into the collections layer.
#include "collections/item_collection.h"

int LayeringProbe() { return 0; }
