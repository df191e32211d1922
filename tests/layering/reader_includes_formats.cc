// SPDX-License-Identifier: MIT
// A file of the reading library using the formats, which it stands on.
#include "formats/resource_part.h"
#include "marvek/marvek.h"

int LayeringProbe() { return marvek::formats::kPartHeaderBytes; }
