// SPDX-License-Identifier: MIT
#include "res_tool/depfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "base/counted_string.h"
#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "res_tool/problem_lines.h"
#include "res_tool/text_output.h"

namespace marvek {
namespace {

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

// The rule: the target, then each prerequisite once, one a line.
class DepfileRule : public TextContents {
 public:
  DepfileRule(std::string_view file, const ItemList& items, const ListNames& lists)
      : file_(file), items_(items), lists_(lists) {}

  bool WriteTo(TextWriter& out, TextWriter&) override {
    PutMakeWord(out, file_);
    out.Put(":");
    SeenNames seen(items_.Count() + lists_.Count());
    for (int i = 0; i < items_.Count(); ++i) Prerequisite(out, seen, items_.Text(i));
    for (int i = 0; i < lists_.Count(); ++i) Prerequisite(out, seen, lists_.At(i));
    out.Put("\n");
    return true;
  }

 private:
  static void Prerequisite(TextWriter& out, SeenNames& seen, std::string_view name) {
    if (!seen.Add(name)) return;
    out.Put(" \\\n  ");
    PutMakeWord(out, name);
  }

  std::string_view file_;
  const ItemList& items_;
  const ListNames& lists_;
};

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
  // A look that fails for any reason but a missing file leaves the name
  // not known to be none of the run's files: it is not written.
  struct stat present {};
  bool looked = OsStat(path.CString(), &present) == 0;
  if (!looked && errno != ENOENT && errno != ENOTDIR) {
    TellFileProblem(err, depfile, "cannot be written", errno);
    return 1;
  }
  if (looked) {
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
  DepfileRule rule(file, items, lists);
  return WriteTextFile(depfile, rule, err);
}

}  // namespace marvek
