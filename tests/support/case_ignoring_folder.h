// SPDX-License-Identifier: MIT
// A folder that ignores case, for tests of names that differ only in the
// case of their letters: while on, the last part of every path handed to
// the system's name calls (open, openat unless for a folder, stat, lstat,
// fstatat, readlink, readlinkat, unlink, unlinkat, renameat, renameat2,
// linkat) has its ASCII letters lower-cased, so that names differing only
// in case reach one file, as in such a folder.
//
// It stands between this test program and the C library (its functions
// take the library's names, and make the call directly), so the code under
// test is the code that ships. Only the program that links it is changed;
// while off, each call is the system's own.
#pragma once

namespace marvek::testing {

void IgnoreNameCase(bool on);

}  // namespace marvek::testing
