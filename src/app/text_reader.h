// SPDX-License-Identifier: MIT
// The text source reader: turns the text file into the lines of Lines.
#pragma once

#include <cstddef>

#include "app/run_block.h"
#include "base/counted_string.h"

namespace marvek {

void ReadTextFile(const FileName& name);

// The size of the blocks ReadTextFile reads the file in; lines, console
// text and diagnostics are the same whatever each read gives.
constexpr std::size_t kTextFileBlockBytes = kRunBlockBytes;

}  // namespace marvek
