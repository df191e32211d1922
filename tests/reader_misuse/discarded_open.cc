// SPDX-License-Identifier: MIT
// An open whose Result nobody looks at.
#include <marvek/marvek.hpp>

void DiscardedOpen(const char* path) { marvek::File::Open(path); }
