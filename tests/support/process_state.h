// SPDX-License-Identifier: MIT
// Resets of process-wide state, for test programs that run many cases in one
// process. They are defined beside the state they reset (base/run_end.cc,
// streams/type_registry.cc) and declared here only, so that no header a
// program includes offers them.
#pragma once

namespace marvek::internal {

// Forgets an ending that an exit step left by jumping out of it, so that the
// next case can end its run too: no ending under way, exit code 0, and no
// exit step counted as run.
void ForgetEnding();

// Empties the type registry: the program registers its own records after it
// and none of the system's types are found.
void EmptyTypeRegistry();

}  // namespace marvek::internal
