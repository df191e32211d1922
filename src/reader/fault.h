// Fault: how the reading layer tells what went wrong: a code, the byte
// offset in the file where it was met (-1 when nowhere in particular) and a
// message, all in the caller's marvek_error, which may be null. Nothing
// allocates and nothing ends the process.
#pragma once

#include <cstdint>

#include "marvek/marvek.h"

namespace marvek::reader {

// Fills err (when not null) and returns code. message is a printf format.
marvek_code Fail(marvek_error* err, marvek_code code, std::int64_t offset, const char* message, ...)
    __attribute__((format(printf, 4, 5)));

// Clears err to MARVEK_OK and returns MARVEK_OK.
marvek_code Succeed(marvek_error* err);

}  // namespace marvek::reader
