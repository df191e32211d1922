// SPDX-License-Identifier: MIT
// The sizes of this host that the library and the programs are built
// around: the longest file name (path) it opens, the longest single name a
// folder holds, and the block that files are read and written in.
#pragma once

#include <climits>
#include <cstddef>

namespace marvek {

// The longest file name this host opens: 4095 bytes, a NUL behind them.
constexpr std::size_t kFileNameCapacity = 4095;
constexpr std::size_t kFileNameBytes = kFileNameCapacity + 1;
static_assert(kFileNameBytes == PATH_MAX);

// The longest single name in a folder (NAME_MAX of the usual file
// systems), and the same with its NUL.
constexpr std::size_t kEntryNameCapacity = 255;
constexpr std::size_t kEntryNameBytes = kEntryNameCapacity + 1;
static_assert(kEntryNameCapacity == NAME_MAX);

// The block files are read and written through: a read or write of this
// size is where the host's cost per call stops mattering.
constexpr std::size_t kBlockBytes = 65536;

}  // namespace marvek
