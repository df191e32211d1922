// SPDX-License-Identifier: MIT
#include "app/run_block.h"

namespace marvek {
namespace {

std::uint8_t runBlock[kRunBlockBytes];

}  // namespace

std::span<std::uint8_t> RunBlock() { return runBlock; }

}  // namespace marvek
