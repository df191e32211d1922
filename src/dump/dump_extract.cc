// SPDX-License-Identifier: MIT
#include "dump/dump_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/heap.h"
#include "base/os_calls.h"
#include "dump/dump_text.h"
#include "files/file_replacement.h"
#include "platform/host_sizes.h"
#include "tool_common/item_list_line.h"
#include "tool_common/utf8_sequence.h"

namespace marvek {
namespace {

constexpr std::string_view kTextExtension = ".txt";
// "~" and the key's hash in hex, behind a name made short or told apart.
constexpr std::size_t kHashSuffixBytes = 17;
constexpr std::string_view kListName = "items.list";
const char kHex[] = "0123456789ABCDEF";

// The lines of an extracted file are collected here and go out in writes of
// a block; one file is written at a time.
char extractBlock[kBlockBytes];

// An ASCII byte that a file name cannot hold or that would hide the file
// (a leading '.'), and '%', which begins the escapes.
bool AsciiNeedsEscape(unsigned char byte, bool first) {
  return byte < 0x20 || byte == 0x7F || byte == '/' || byte == '%' || (byte == '.' && first);
}

// FNV-1a over the key: the same key gives the same suffix in every run.
std::uint64_t KeyHash(std::string_view key) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The key as a name: valid UTF-8 as it is, every other byte that cannot
// stand as %HH; with the room left for a hash suffix noted (the last whole
// escape or character that ends within it).
struct EscapedKey {
  char Bytes[3 * kLineCapacity + 3];
  std::size_t Length = 0;
  std::size_t FitsBesideHash = 0;

  explicit EscapedKey(std::string_view key) {
    if (key.empty()) Put('%');
    for (std::size_t i = 0; i < key.size();) {
      auto byte = static_cast<unsigned char>(key[i]);
      std::size_t sequence = byte < 0x80 ? 0 : MultiByteSequenceAt(key, i);
      if (sequence != 0 && !IsC1Control(key, i, sequence)) {
        for (std::size_t k = 0; k < sequence; ++k) Put(key[i + k]);
        i += sequence;
      } else if (byte < 0x80 && !AsciiNeedsEscape(byte, i == 0)) {
        Put(static_cast<char>(byte));
        ++i;
      } else {
        Put('%');
        Put(kHex[byte >> 4]);
        Put(kHex[byte & 0x0F]);
        ++i;
      }
      if (Length + kHashSuffixBytes + kTextExtension.size() <= kEntryNameCapacity) FitsBesideHash = Length;
    }
  }
  void Put(char c) { Bytes[Length++] = c; }
};

struct FileId {
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The files written so far, by device and inode, so that a name the folder
// takes for an earlier one (a folder that ignores case) is not written over.
class WrittenFiles {
 public:
  explicit WrittenFiles(std::size_t most)
      : most_(most), files_(static_cast<FileId*>(Allocate(most * sizeof(FileId) + 1))) {}
  ~WrittenFiles() { Release(files_, most_ * sizeof(FileId) + 1); }
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  bool Holds(const struct stat& info) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (files_[i].Device == info.st_dev && files_[i].Inode == info.st_ino) return true;
    }
    return false;
  }
  void Add(const struct stat& info) {
    if (count_ < most_) files_[count_++] = {info.st_dev, info.st_ino};
  }

 private:
  std::size_t most_;
  FileId* files_;
  std::size_t count_ = 0;
};

// What one written file holds.
class FileText {
 public:
  virtual void Print(TextWriter& out) const = 0;

 protected:
  ~FileText() = default;
};

// The lines of an item, printed while the file was read.
class ItemLines final : public FileText {
 public:
  explicit ItemLines(std::string_view text) : text_(text) {}
  void Print(TextWriter& out) const override { out.Put(text_); }

 private:
  std::string_view text_;
};

// The texts of the items, printed one after another while the file is
// read under its lock, so that the files are written with the lock
// released; by index entry, where each begins and how long it is.
class ItemTexts {
 public:
  explicit ItemTexts(std::size_t items)
      : items_(items), spans_(static_cast<Span*>(Allocate(items * sizeof(Span) + 1))) {
    for (std::size_t i = 0; i < items; ++i) spans_[i] = Span{};
  }
  ~ItemTexts() { Release(spans_, items_ * sizeof(Span) + 1); }
  ItemTexts(const ItemTexts&) = delete;
  ItemTexts& operator=(const ItemTexts&) = delete;

  void Print(std::size_t item, const ScannedRecord& scan) {
    std::size_t start = held_.View().size();
    PrintLines(scan, held_);
    spans_[item] = Span{true, start, held_.View().size() - start};
  }
  bool Printed(std::size_t item) const { return spans_[item].Printed; }
  std::string_view Text(std::size_t item) {
    return held_.View().substr(spans_[item].Start, spans_[item].Length);
  }

 private:
  struct Span {
    bool Printed = false;
    std::size_t Start = 0;
    std::size_t Length = 0;
  };
  std::size_t items_;
  Span* spans_;
  HeldText held_;
};

class Extraction {
 public:
  Extraction(CheckedFile& source, std::string_view folder, std::size_t items)
      : source_(source),
        folder_(folder),
        written_(items),
        items_(items),
        forms_(static_cast<NameForm*>(Allocate(items * sizeof(NameForm) + 1))),
        madeNames_(static_cast<bool*>(Allocate(items * sizeof(bool) + 1))) {
    for (std::size_t i = 0; i < items; ++i) madeNames_[i] = false;
  }
  ~Extraction() {
    Release(forms_, items_ * sizeof(NameForm) + 1);
    Release(madeNames_, items_ * sizeof(bool) + 1);
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // True when the folder is one that files can be put in; told otherwise.
  bool CheckFolder();
  // Writes the lines of the scanned list under the name made from key; key
  // is null for the list of a stream file, named by stem. Folder checked.
  // item: the item's place in the index, noted for the list file.
  bool Write(std::string_view text, const LongString* key, std::string_view stem, std::size_t item = 0);
  // Writes the list file naming every item written.
  bool WriteList();

 private:
  friend class ItemListText;
  bool Fail(const LongString* key, const char* what, std::string_view file, int error);
  // path_ made from the folder and name; false when it is too long.
  bool MakePath(std::string_view name);
  // The folder takes path_ for a file written before in this run, or for
  // the file being read; looked: the host's reason where the look failed
  // for any reason but a missing file, which is no free name either.
  bool TakenByEarlierFile(bool& earlier, bool& source, int& looked);
  // made: the status of the file written, from its own descriptor.
  bool WriteFile(const FileText& text, int& error, bool& refused, struct stat& made);
  static void TellLeftover(const char* hiddenPath, void* context);

  CheckedFile& source_;
  std::string_view folder_;
  WrittenFiles written_;
  std::size_t items_;
  NameForm* forms_;  // by index entry: the name each written item got
  bool* madeNames_;  // by index entry: written
  FileId sourceId_;
  FileName path_;
};

// The list file's lines: the text's path and the key of each item written.
class ItemListText final : public FileText {
 public:
  explicit ItemListText(const Extraction& extraction) : extraction_(extraction) {}
  void Print(TextWriter& out) const override {
    std::string_view folder = extraction_.folder_;
    for (std::size_t item = 0; item < extraction_.source_.ItemCount(); ++item) {
      if (item >= extraction_.items_ || !extraction_.madeNames_[item]) continue;
      std::string_view key = CheckedFile::KeyOf(extraction_.source_.Entry(item));
      FileName path(folder);
      if (folder.back() != '/') path.Append("/");
      char name[kFileNameBytes];
      std::size_t length = ExtractedFileName(key, name, sizeof name, extraction_.forms_[item]);
      path.Append(std::string_view(name, length));
      PutItemListLine(path.View(), key, out);
    }
  }

 private:
  const Extraction& extraction_;
};

bool Extraction::Fail(const LongString* key, const char* what, std::string_view file, int error) {
  TextWriter& err = source_.Problem(key);
  err.Put(what);
  err.Put(" ");
  err.PutShown(file);
  if (error != 0) {
    err.Put(": ");
    err.Put(std::strerror(error));
  }
  source_.EndProblem();
  return false;
}

bool Extraction::CheckFolder() {
  // The file read is never written over, also where a name made here is
  // its own (a stream file "notes.txt" extracted into its own folder).
  const struct stat& read = source_.FileStatus();
  sourceId_.Device = read.st_dev;
  sourceId_.Inode = read.st_ino;
  if (folder_.size() + 2 > kFileNameBytes)
    return Fail(nullptr, "cannot write into the folder", folder_, ENAMETOOLONG);
  path_.Assign(folder_);
  struct stat info {};
  if (OsStat(path_.CString(), &info) != 0)
    return Fail(nullptr, "cannot write into the folder", folder_, errno);
  if (!S_ISDIR(info.st_mode)) return Fail(nullptr, "cannot write into", folder_, ENOTDIR);
  return true;
}

bool Extraction::MakePath(std::string_view name) {
  path_.Assign(folder_);
  if (folder_.back() != '/') path_.Append("/");
  if (path_.Length() + name.size() + 1 > kFileNameBytes) return false;
  path_.Append(name);
  return true;
}

bool Extraction::TakenByEarlierFile(bool& earlier, bool& source, int& looked) {
  struct stat info {};
  bool exists = OsStat(path_.CString(), &info) == 0;
  looked = exists || errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (looked != 0) return true;
  earlier = exists && written_.Holds(info);
  source = exists && info.st_dev == sourceId_.Device && info.st_ino == sourceId_.Inode;
  return earlier || source;
}

bool Extraction::Write(std::string_view text, const LongString* key, std::string_view stem,
                       std::size_t item) {
  std::string_view named = key != nullptr ? key->View() : stem;
  char name[kFileNameBytes];
  NameForm form = NameForm::Plain;
  bool earlier = false;
  bool source = false;
  int looked = 0;
  for (NameForm tried : {NameForm::Plain, NameForm::WithHash}) {
    form = tried;
    std::size_t length = ExtractedFileName(named, name, sizeof name, form);
    if (!MakePath(std::string_view(name, length)))
      return Fail(key, "cannot write a file of its name into", folder_, ENAMETOOLONG);
    // A folder that ignores case takes "Txt.txt" for the "TXT.txt" of an
    // earlier key: the later key gets its name with the hash instead.
    if (!TakenByEarlierFile(earlier, source, looked) || source || looked != 0) break;
  }
  if (looked != 0) return Fail(key, "cannot write", path_.View(), looked);
  if (earlier) {
    return Fail(key, "not written: the folder takes its name for that of an earlier item,", path_.View(), 0);
  }
  if (source) {
    return Fail(key, "not written: it would replace the file being read,", path_.View(), 0);
  }
  int error = 0;
  bool refused = false;
  struct stat made {};
  if (!WriteFile(ItemLines(text), error, refused, made)) {
    if (refused)
      return Fail(key, "not written: it is a symbolic link, which extract never follows,", path_.View(), 0);
    return Fail(key, "cannot write", path_.View(), error);
  }
  written_.Add(made);
  if (key != nullptr && item < items_) {
    forms_[item] = form;
    madeNames_[item] = true;
  }
  return true;
}

bool Extraction::WriteList() {
  if (!MakePath(kListName)) return Fail(nullptr, "cannot write", kListName, ENAMETOOLONG);
  bool earlier = false;
  bool source = false;
  int looked = 0;
  if (TakenByEarlierFile(earlier, source, looked)) {
    if (looked != 0) return Fail(nullptr, "cannot write", path_.View(), looked);
    return Fail(nullptr,
                source ? "list not written: it would replace the file being read,"
                       : "list not written: the folder takes its name for that of an item,",
                path_.View(), 0);
  }
  int error = 0;
  bool refused = false;
  struct stat made {};
  if (!WriteFile(ItemListText(*this), error, refused, made)) {
    if (refused)
      return Fail(nullptr, "list not written: it is a symbolic link, which extract never follows,",
                  path_.View(), 0);
    return Fail(nullptr, "cannot write", path_.View(), error);
  }
  return true;
}

// A symbolic link at the name is never followed: in a folder others may
// write, it could lead anywhere. Where no new file can be made beside the
// name, only a device or FIFO is written as it is; a regular file would be
// left half written by a failing write.
bool Extraction::WriteFile(const FileText& text, int& error, bool& refused, struct stat& made) {
  FileReplacement replacement;
  replacement.TellLeftovers(&Extraction::TellLeftover, this);
  replacement.OpenInPlaceWith(O_WRONLY);
  // A private resource file's items stay private: no text gets a bit of
  // permission the resource file does not have.
  if (source_.FileStatus().st_mode != 0) replacement.LimitModeTo(source_.FileStatus().st_mode);
  if (!replacement.Begin(path_.CString(), LinkAtName::Refuse)) {
    error = errno;
    refused = replacement.LinkAtNameRefused();
    return false;
  }
  if (replacement.InPlace() && (replacement.TargetIsRegular() || !replacement.TargetExists())) {
    error = replacement.NoNewFileError();
    return false;
  }
  int handle = OsDuplicate(replacement.NewHandle());
  if (handle < 0) {
    error = errno;
    return false;
  }
  FdWriter out(handle, extractBlock, sizeof extractBlock);
  text.Print(out);
  bool written = out.Flush();
  error = out.Error();
  if (written && OsFstat(handle, &made) != 0) {
    error = errno;
    written = false;
  }
  if (OsClose(handle) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) return false;
  if (!replacement.Commit()) {
    error = errno;
    return false;
  }
  return true;
}

// A hidden file of the text, left by a run stopped while writing it, is
// removed as the next run of marvek-res removes one of its file.
void Extraction::TellLeftover(const char* hiddenPath, void* context) {
  auto* self = static_cast<Extraction*>(context);
  TextWriter& err = self->source_.Problem();
  err.Put("removed ");
  err.PutShown(hiddenPath);
  err.Put(", a hidden file that a run stopped while writing ");
  err.PutShown(self->path_.View());
  err.Put(" left beside it");
  self->source_.EndProblem();
}

// The name of a file without its folder and its last extension.
std::string_view StemOf(std::string_view file) {
  std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return file;
}

int ExtractStreamList(CheckedFile& source, Extraction& extraction) {
  ScannedRecord scan;
  if (!source.ScanStreamRecord(scan)) return 1;
  if (!CheckTextRoundTrip(scan, source.Size() - scan.End, source, nullptr)) return 1;
  ItemTexts texts(1);
  texts.Print(0, scan);
  source.EndReading();
  return extraction.Write(texts.Text(0), nullptr, StemOf(source.Name())) ? 0 : 1;
}

// Every item is read and printed first, under the file's shared lock; the
// files are written once the lock is released, so a slow folder holds up
// no store.
int ExtractResourceItems(CheckedFile& source, Extraction& extraction) {
  std::size_t items = source.ItemCount();
  ItemTexts texts(items);
  int exitCode = 0;
  for (std::size_t i = 0; i < items; ++i) {
    LongString key(CheckedFile::KeyOf(source.Entry(i)));
    ScannedRecord scan;
    if (source.ScanItem(i, scan) && CheckTextRoundTrip(scan, 0, source, &key)) {
      texts.Print(i, scan);
    } else {
      exitCode = 1;
    }
  }
  source.EndReading();
  for (std::size_t i = 0; i < items; ++i) {
    if (!texts.Printed(i)) continue;
    LongString key(CheckedFile::KeyOf(source.Entry(i)));
    if (!extraction.Write(texts.Text(i), &key, {}, i)) exitCode = 1;
  }
  if (!extraction.WriteList()) exitCode = 1;
  return exitCode;
}

}  // namespace

std::size_t ExtractedFileName(std::string_view key, char* out, std::size_t capacity, NameForm form) {
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used < capacity) out[used] = c;
    ++used;
  };
  EscapedKey escaped(key);
  bool hashed = form == NameForm::WithHash || escaped.Length + kTextExtension.size() > kEntryNameCapacity;
  bool cut = hashed && escaped.Length + kHashSuffixBytes + kTextExtension.size() > kEntryNameCapacity;
  std::size_t kept = cut ? escaped.FitsBesideHash : escaped.Length;
  for (std::size_t i = 0; i < kept; ++i) put(escaped.Bytes[i]);
  if (hashed) {
    std::uint64_t hash = KeyHash(key);
    put('~');
    for (int shift = 60; shift >= 0; shift -= 4) put(kHex[(hash >> shift) & 0x0F]);
  }
  for (char c : kTextExtension) put(c);
  if (used + 1 > capacity) return 0;
  out[used] = '\0';
  return used;
}

int ExtractItems(CheckedFile& source, std::string_view folder) {
  bool stream = source.Kind() == FileKind::Stream;
  std::size_t items = stream ? 1 : source.ItemCount();
  Extraction extraction(source, folder, items);
  if (!extraction.CheckFolder()) return 1;
  return stream ? ExtractStreamList(source, extraction) : ExtractResourceItems(source, extraction);
}

}  // namespace marvek
