// SPDX-License-Identifier: MIT
#include "res_tool/depfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "base/counted_string.h"
#include "base/os_calls.h"
#include "files/file_replacement.h"
#include "files/folder_entry.h"
#include "files/pending_work.h"
#include "res_tool/problem_lines.h"

namespace marvek {
namespace {

// The rule is written through this block: a few large writes for the
// largest one.
char depfileBlock[65536];

// Whether name was given as a text or list before position at (texts
// first, then the lists), so that each prerequisite is named once. A
// quadratic search would make a list of 16000 texts slow: the texts' names
// are hashed into a small table of chains instead.
class SeenNames {
 public:
  explicit SeenNames(int capacity) : capacity_(capacity < 16 ? 16 : capacity) {
    buckets_ = new (std::nothrow) int[static_cast<std::size_t>(capacity_)];
    next_ = new (std::nothrow) int[static_cast<std::size_t>(capacity_)];
    names_ = new (std::nothrow) std::string_view[static_cast<std::size_t>(capacity_)];
    if (buckets_ != nullptr)
      for (int i = 0; i < capacity_; ++i) buckets_[i] = -1;
  }
  SeenNames(const SeenNames&) = delete;
  SeenNames& operator=(const SeenNames&) = delete;
  ~SeenNames() {
    delete[] buckets_;
    delete[] next_;
    delete[] names_;
  }

  // True when name is new (and is now seen).
  bool Add(std::string_view name) {
    if (buckets_ == nullptr || next_ == nullptr || names_ == nullptr || count_ == capacity_) return true;
    int bucket = static_cast<int>(Hash(name) % static_cast<std::size_t>(capacity_));
    for (int at = buckets_[bucket]; at >= 0; at = next_[at]) {
      if (names_[at] == name) return false;
    }
    names_[count_] = name;
    next_[count_] = buckets_[bucket];
    buckets_[bucket] = count_++;
    return true;
  }

 private:
  static std::size_t Hash(std::string_view name) {
    std::size_t hash = 14695981039346656037ULL;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
  }

  int capacity_;
  int count_ = 0;
  int* buckets_ = nullptr;
  int* next_ = nullptr;
  std::string_view* names_ = nullptr;
};

bool Writable(std::string_view name) {
  for (char c : name) {
    if (c == '\t' || c == '\r' || c == '\n') return false;
  }
  return true;
}

// Whether the file at path (present) is the depfile's file.
bool IsDepfile(std::string_view path, const struct stat& depfile) {
  FileName name(path);
  struct stat info {};
  return !name.TooLong() && OsStat(name.CString(), &info) == 0 && SameFile(info, depfile);
}

// The name among the run's files that the depfile is, or empty.
std::string_view RunFileAt(const struct stat& depfile, std::string_view file, const ItemList& items,
                           const ListNames& lists) {
  if (IsDepfile(file, depfile)) return file;
  for (int i = 0; i < items.Count(); ++i) {
    if (IsDepfile(items.Text(i), depfile)) return items.Text(i);
  }
  for (int i = 0; i < lists.Count(); ++i) {
    if (IsDepfile(lists.At(i), depfile)) return lists.At(i);
  }
  return {};
}

}  // namespace

bool ListNames::Add(std::string_view name) {
  if (count_ == kMost) return false;
  names_[count_++] = name;
  return true;
}

bool PutMakeWord(TextWriter& out, std::string_view name) {
  if (!Writable(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '$') {
      out.Put("$$");
      continue;
    }
    if (c == '\\') {
      // Backslashes are bytes of the name, unless they stand right before a
      // byte that gets a backslash of its own: those are doubled.
      std::size_t run = i;
      while (run < name.size() && name[run] == '\\') ++run;
      bool beforeEscape = run < name.size() && (name[run] == ' ' || name[run] == '#' || name[run] == ':');
      for (std::size_t k = i; k < run; ++k) out.Put(beforeEscape ? "\\\\" : "\\");
      i = run - 1;
      continue;
    }
    if (c == ' ' || c == '#' || c == ':') out.PutChar('\\');
    out.PutChar(c);
  }
  return true;
}

int WriteDepfile(std::string_view depfile, std::string_view file, const ItemList& items,
                 const ListNames& lists, TextWriter& err) {
  FileName path(depfile);
  if (path.TooLong()) {
    TellFileProblem(err, depfile, "cannot be written: a file name is at most 4095 bytes long", 0);
    return 1;
  }
  struct stat present {};
  if (OsStat(path.CString(), &present) == 0) {
    std::string_view same = RunFileAt(present, file, items, lists);
    if (!same.empty()) {
      StartProblem(err, depfile).Put("not written: it is ");
      err.PutShown(same);
      err.Put(same == file ? ", the resource file itself\n" : ", which the run reads\n");
      return 1;
    }
  }
  // Names that no escape can say are told before anything is written.
  if (!Writable(file)) {
    StartProblem(err, depfile).Put("not written: the name of the file holds a TAB, CR or LF\n");
    return 1;
  }
  for (int i = 0; i < items.Count(); ++i) {
    if (Writable(items.Text(i))) continue;
    StartProblem(err, depfile).Put("not written: the name of the text ");
    err.PutShown(items.Text(i));
    err.Put(" holds a TAB, CR or LF\n");
    return 1;
  }
  for (int i = 0; i < lists.Count(); ++i) {
    if (Writable(lists.At(i))) continue;
    StartProblem(err, depfile).Put("not written: the name of the item list ");
    err.PutShown(lists.At(i));
    err.Put(" holds a TAB, CR or LF\n");
    return 1;
  }
  FileReplacement replacement;
  PendingWork pending(replacement);
  if (!replacement.Begin(path.CString())) {
    TellFileProblem(err, depfile, "cannot be written", errno);
    return 1;
  }
  if (replacement.InPlace() && (replacement.TargetIsRegular() || !replacement.TargetExists())) {
    // A write over the name could leave it half written.
    TellFileProblem(err, depfile, "cannot be written: no new file can be made beside it",
                    replacement.NoNewFileError());
    return 1;
  }
  int handle =
      replacement.InPlace() ? OsOpen(path.CString(), O_WRONLY) : OsDuplicate(replacement.NewHandle());
  if (handle < 0) {
    TellFileProblem(err, depfile, "cannot be written", errno);
    return 1;
  }
  FdWriter out(handle, depfileBlock, sizeof depfileBlock);
  PutMakeWord(out, file);
  out.Put(":");
  SeenNames seen(items.Count() + lists.Count());
  for (int i = 0; i < items.Count(); ++i) {
    if (!seen.Add(items.Text(i))) continue;
    out.Put(" \\\n  ");
    PutMakeWord(out, items.Text(i));
  }
  for (int i = 0; i < lists.Count(); ++i) {
    if (!seen.Add(lists.At(i))) continue;
    out.Put(" \\\n  ");
    PutMakeWord(out, lists.At(i));
  }
  out.Put("\n");
  bool written = out.Flush();
  int error = out.Error();
  if (OsClose(handle) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written || !replacement.Commit()) {
    TellFileProblem(err, depfile, "cannot be written", written ? errno : error);
    return 1;
  }
  return 0;
}

}  // namespace marvek
