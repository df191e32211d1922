// SPDX-License-Identifier: MIT
// Registers every streamable type of the system once per test process, in
// start-up order (collection types, then list types).
#pragma once

namespace marvek::testing {

void EnsureTypesRegistered();

}  // namespace marvek::testing
