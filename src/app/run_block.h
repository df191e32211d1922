// SPDX-License-Identifier: MIT
// The block the run reads its text file and writes its output through: the
// text is read whole before the output begins, so one block of storage
// serves both, and the run's memory grows by one block, not by two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/host_sizes.h"

namespace marvek {

constexpr std::size_t kRunBlockBytes = kBlockBytes;

std::span<std::uint8_t> RunBlock();

}  // namespace marvek
