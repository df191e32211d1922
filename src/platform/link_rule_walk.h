// SPDX-License-Identifier: MIT
// The walk of a path under the link rule, as every opener of a user's file
// makes it (the programs' folder entry, the reading library's open): one
// name at a time from a folder descriptor, each opened without following a
// link (O_NOFOLLOW), so what a check finds is what the next step uses and
// no name is looked up twice. Symbolic links on the way, and one at the
// last name, are read from their own descriptors and followed (40 at most:
// ELOOP beyond). A link that lies in a folder anyone may write into and has
// the sticky bit (as /tmp) is followed only when it belongs to the runner
// or to the folder's owner, as the kernel's protected_symlinks rule has it,
// whatever the host's own setting.
//
// The walk ends at the last name in one of two ways, as its caller asks:
//   Entry  the folder that holds the name, and the name (which need not
//          exist; after a final slash it is the empty name in that folder);
//          a link at the name is followed or, with RefuseLinkAtName, ends
//          the walk with ELOOP;
//   Open   the file at the name opened with OpenFlags (O_NOFOLLOW added),
//          with the folder that holds it; a link there is followed. After a
//          final slash the folder itself is opened, and no folder is held.
//
// Where the host has openat2, the folder that holds the last name is first
// opened in one call that follows no link at all; only where that fails
// (a link on the way, an older kernel, a filter, any error) is the path
// walked from the root or the working folder, which then gives the words.
// The last name is taken from that folder as the walk takes it, so what
// is reached, refused and shown is the same either way.
//
// No allocation: the paths are held in the walk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/file_calls.h"
#include "platform/host_sizes.h"

namespace marvek::platform {

enum class WalkEnd { Entry, Open };

struct LinkRuleWalk {
  // What the walk is asked.
  WalkEnd End = WalkEnd::Entry;
  int OpenFlags = 0;              // of WalkEnd::Open
  bool RefuseLinkAtName = false;  // of WalkEnd::Entry
  const CallPolicy* Policy = &kPlainCalls;

  // What it found. Folder is open for look-ups only (O_PATH); Fd is the
  // file opened (WalkEnd::Open). The caller closes both.
  int Folder = -1;
  int Fd = -1;
  char Name[kEntryNameBytes] = {};
  // The path reached, every link at the last name followed; where a link
  // was refused, the path as given up to the name that led to it.
  char Shown[kFileNameBytes] = {};
  bool LinkRefused = false;  // errno EACCES
  bool LinkAtName = false;   // a link at the last name refused: errno ELOOP
};

// Walks path as walk asks. False, with errno set, when the links cannot be
// followed (ELOOP, ENAMETOOLONG; EACCES with LinkRefused), a folder on the
// way is missing or cannot be searched (ENOTDIR where a name on the way is
// no folder), or the last name cannot be opened (WalkEnd::Open); nothing is
// then held open.
bool WalkUnderLinkRule(const char* path, LinkRuleWalk& walk);

// The link rule: whether runner may follow a link of the given status
// inside a folder of the given status.
bool MayFollowLink(const struct stat& link, const struct stat& folder, uid_t runner);

// Whether a folder of this status is one anyone may write into and that
// has the sticky bit.
bool SharedSticky(const struct stat& folder);

}  // namespace marvek::platform
