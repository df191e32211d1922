// SPDX-License-Identifier: MIT
// The two forms of each file path that has a fallback, and the seam's rule
// that forces a run into the second: the new file beside a target is made
// without a name (O_TMPFILE) or, where the file system refuses that, under
// its hidden name; a whole-file lock is a record lock or, where the file
// system has none, a flock; the folder that holds a name is opened at once
// with no link followed (openat2) or, on a host without it, reached by the
// walk of the path name by name. A test of such a path runs once in each form,
// its rule added to the plan (AddFileFaults) of every run.
#pragma once

#include <string>

namespace marvek::testing {

enum class FileForm {
  Unnamed,      // the new file has no name until it is whole
  HiddenName,   // no unnamed files: the new file is made under its hidden name
  RecordLocks,  // locks are open-file-description record locks
  Flock,        // no record locks: locks are whole-file flocks
  // Neither unnamed files nor record locks: the new file's hidden name is
  // held by a flock.
  HiddenNameFlock,
  QuickOpen,   // the folder that holds a name is opened by openat2
  WalkedOpen,  // no openat2: every path is walked name by name
};

// The rules that force the form; empty for a first form.
inline std::string RuleOf(FileForm form) {
  constexpr const char* kNoUnnamedFiles = "fail:open-unnamed:*:EOPNOTSUPP";
  constexpr const char* kNoRecordLocks = "fail:lock:*:ENOLCK";
  constexpr const char* kNoOpenat2 = "fail:openat2:*:ENOSYS";
  switch (form) {
    case FileForm::Unnamed:
    case FileForm::RecordLocks:
    case FileForm::QuickOpen:
      return "";
    case FileForm::WalkedOpen:
      return kNoOpenat2;
    case FileForm::HiddenName:
      return kNoUnnamedFiles;
    case FileForm::Flock:
      return kNoRecordLocks;
    case FileForm::HiddenNameFlock:
      return std::string(kNoUnnamedFiles) + ";" + kNoRecordLocks;
  }
  return "";
}

// A name for a test's parameter.
inline const char* NameOf(FileForm form) {
  switch (form) {
    case FileForm::Unnamed:
      return "Unnamed";
    case FileForm::HiddenName:
      return "HiddenName";
    case FileForm::RecordLocks:
      return "RecordLocks";
    case FileForm::Flock:
      return "Flock";
    case FileForm::HiddenNameFlock:
      return "HiddenNameFlock";
    case FileForm::QuickOpen:
      return "QuickOpen";
    case FileForm::WalkedOpen:
      return "WalkedOpen";
  }
  return "";
}

// Whether the new file of a replacement has a name from its creation on.
inline bool NamedFromTheStart(FileForm form) {
  return form == FileForm::HiddenName || form == FileForm::HiddenNameFlock;
}

}  // namespace marvek::testing
