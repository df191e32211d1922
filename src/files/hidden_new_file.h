// SPDX-License-Identifier: MIT
// The hidden name of a new file beside its target, and the locks by which
// runs tell the new file of a live run from the leftover of a stopped one.
//
// A new file that has a name before it is in place has the target's hidden
// name: ".mvk", six hex digits of a stamp (0 for the target's own, which
// every run looks at; another stamp only where a file that is no leftover
// of the runner's stands at the own one), "-", the target's name and "~".
// The run that makes it holds an exclusive lock on it (a record lock, or a
// flock where the file system has no record locks) from its making until
// it is in place or gone. Made under its hidden name at once, the file is
// unlocked for the moment between its making and its lock; for that
// moment the run holds the folder by a shared lock (HoldFolder), taken
// before the making and kept until the folder is closed. Another run
// removes a file at the hidden name only when it is the runner's own
// regular file, no run holds it and no other run holds the folder.
#pragma once

#include "files/folder_entry.h"

namespace marvek {

// The hidden name of a new file for the target name (the last part of its
// path), told apart by stamp; for a name too long to fit, "=" and 16 hex
// digits of a hash of it instead of "-" and the name.
void HiddenNameOf(const char* target, unsigned stamp, char (&out)[kEntryNameBytes]);
// Whether name is a hidden name of the target name, of any stamp.
bool IsHiddenNameOf(const char* name, const char* target);
// A stamp of the run's own, never 0, another at each call.
unsigned NewHiddenStamp();

// Told the path of each file left by another run that was removed: its
// hidden name after the folder of the target's path.
using LeftoverRemoved = void (*)(const char* hiddenPath, void* context);

// A hidden file is told by its path beside the target's.
using PathBeside = char[kReplacementPathBytes + kEntryNameBytes];
void PathOf(const FolderEntry& target, const char* name, PathBeside& path);
void TellLeftover(const FolderEntry& target, const char* name, LeftoverRemoved tell, void* context);

// The lock on a new file open on fd, without waiting; false, errno set,
// where it is refused (EAGAIN or EACCES: another run holds the file).
bool HoldNewFile(int fd);
// The same lock, waited for while another run holds the file.
bool AwaitNewFile(int fd);

// How a run holds the folder of a new file it makes under its hidden name
// (a record lock, or where the file system has none a flock), if at all.
enum class FolderHold : unsigned char { None, RecordLock, Flock };
// The shared hold on the folder before a new file is made in it under its
// hidden name; false, errno set, where neither kind of lock can be had.
bool HoldFolder(int folder, FolderHold& hold);
// Lets go of the hold before the folder is closed.
void ReleaseFolder(int folder, FolderHold& hold);

// What stands at a hidden name.
enum class HiddenFile {
  None,     // nothing: the name is free
  Removed,  // a leftover of the runner's, removed now
  Live,     // the runner's file, held by a live run
  Making,   // the runner's file, unlocked while a run holds the folder to make one
  Other,    // anything else: another user's file, a link, a FIFO
};
// Looks at the hidden name in the folder, removing the file there where it
// is a leftover of the runner's.
HiddenFile SettleHiddenName(int folder, const char* name);
// Waits until the run that holds the file at the hidden name is done with
// it.
void WaitForHiddenName(int folder, const char* name);

// Removes, as a replacement's Begin does, the hidden file of the target of
// entry (the own stamp's) where it is a leftover, telling it: for a run
// that changes its target by other means than a replacement (a store into
// it). Best effort; nothing where tell is nullptr.
void RemoveLeftoverOf(const FolderEntry& entry, LeftoverRemoved tell, void* context);

}  // namespace marvek
