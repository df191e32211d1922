// SPDX-License-Identifier: MIT
// Fault: how the reading layer tells what went wrong: a code, the byte
// offset in the file where it was met (-1 when nowhere in particular) and a
// message, and for an MARVEK_E_IO the errno of the call that failed, all in
// the caller's marvek_error, which may be null. Nothing allocates and nothing
// ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/part_refusal.h"
#include "marvek/marvek.h"

namespace marvek::reader {

constexpr std::size_t kMessageCapacity = sizeof(marvek_error{}.message);

// Fills err (when not null) and returns code. message is a printf format.
marvek_code Fail(marvek_error* err, marvek_code code, std::int64_t offset, const char* message, ...)
    __attribute__((format(printf, 4, 5)));

// The same for MARVEK_E_IO, keeping the errno of the call that failed.
marvek_code FailIo(marvek_error* err, int error, std::int64_t offset, const char* message, ...)
    __attribute__((format(printf, 4, 5)));

// The same for a refusal of the file's bytes, told in the words every
// program tells it in (formats/part_refusal.h), behind prefix; the offset is
// the refusal's.
marvek_code FailRefusal(marvek_error* err, marvek_code code, const formats::RefusalFacts& facts,
                        const char* prefix = "");

// Clears err to MARVEK_OK and returns MARVEK_OK.
marvek_code Succeed(marvek_error* err);

}  // namespace marvek::reader
