// SPDX-License-Identifier: MIT
// OpenToRead: a file the programs only read (a text, a list of items),
// reached as the outputs and the stores reach theirs. The path is walked by
// a FolderEntry, so a link that lies in a shared sticky folder (as /tmp) is
// followed only when it belongs to the runner or to the folder's owner,
// whatever the host's protected_symlinks; the file is then opened once
// from its folder's descriptor, never following a link at its name (one put
// there after the walk makes the walk start again).
//
// A link of the process file system that shows an open file with no name
// (a pipe on standard input, reached as /dev/stdin) leads to no name the
// walk can open: it is opened by the kernel and taken only when what it
// gives is a pipe, which holds no file's bytes.
#pragma once

#include "files/folder_entry.h"

namespace marvek {

// The descriptor, opened with flags (O_RDONLY and the like); -1 with errno
// set when it cannot be, entry.LinkRefused() then telling a link not
// followed and entry.Path() naming it.
int OpenToRead(const char* path, int flags, FolderEntry& entry);

}  // namespace marvek
