// SPDX-License-Identifier: MIT
// The text source reader: turns the text file into the lines of Lines.
#pragma once

#include <cstddef>

#include "app/run_block.h"
#include "base/counted_string.h"

namespace marvek {

void ReadTextFile(const FileName& name);

// The size of the blocks ReadTextFile reads the file in.
constexpr std::size_t kTextFileBlockBytes = kRunBlockBytes;
// The same with the file read in blocks of blockBytes (1 to
// kTextFileBlockBytes): lines, console text and diagnostics are the same
// for every block size, only the number of reads differs.
void ReadTextFileInBlocks(const FileName& name, std::size_t blockBytes);

}  // namespace marvek
