#include "dump/dump_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/heap.h"
#include "base/os_calls.h"
#include "dump/dump_text.h"
#include "dump/pending_replacement.h"
#include "resources/file_replacement.h"

namespace marvek {
namespace {

constexpr std::size_t kPathBytes = 4096;
constexpr std::string_view kTextExtension = ".txt";

// The lines of an extracted file are collected here and go out in writes of
// 64 KiB; one file is written at a time.
char extractBlock[65536];

bool StandsAsIs(unsigned char byte, bool first) {
  if (byte == '.') return !first;
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_';
}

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

class Extraction {
 public:
  Extraction(DumpSource& source, std::string_view folder, std::size_t items)
      : source_(source), folder_(folder), written_(items) {}

  // True when the folder is one that files can be put in; told otherwise.
  bool CheckFolder();
  // Writes the lines of the scanned list under the name made from key; key
  // is null for the list of a stream file, named by stem. Folder checked.
  bool Write(const ScannedRecord& scan, const LongString* key, std::string_view stem);

 private:
  bool Fail(const LongString* key, const char* what, std::string_view file, int error);
  bool WriteFile(const ScannedRecord& scan, int& error, bool& refused);

  DumpSource& source_;
  std::string_view folder_;
  WrittenFiles written_;
  FileId sourceId_;
  FileName path_;
};

bool Extraction::Fail(const LongString* key, const char* what, std::string_view file, int error) {
  DumpWriter& err = source_.Problem(key);
  err.Put(what);
  err.Put(" ");
  err.PutQuoted(file);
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
  FileName sourceName(source_.Name());
  struct stat read {};
  if (OsStat(sourceName.CString(), &read) == 0) {
    sourceId_.Device = read.st_dev;
    sourceId_.Inode = read.st_ino;
  }
  if (folder_.size() + 2 > kPathBytes)
    return Fail(nullptr, "cannot write into the folder", folder_, ENAMETOOLONG);
  path_.Assign(folder_);
  struct stat info {};
  if (OsStat(path_.CString(), &info) != 0)
    return Fail(nullptr, "cannot write into the folder", folder_, errno);
  if (!S_ISDIR(info.st_mode)) return Fail(nullptr, "cannot write into", folder_, ENOTDIR);
  return true;
}

bool Extraction::Write(const ScannedRecord& scan, const LongString* key, std::string_view stem) {
  path_.Assign(folder_);
  if (folder_.back() != '/') path_.Append("/");
  char name[kPathBytes];
  std::size_t length =
      ExtractedFileName(key != nullptr ? key->View() : stem, name, kPathBytes - path_.Length());
  if (length == 0) return Fail(key, "cannot write a file of its name into", folder_, ENAMETOOLONG);
  path_.Append(std::string_view(name, length));
  struct stat info {};
  bool exists = OsStat(path_.CString(), &info) == 0;
  if (exists && written_.Holds(info)) {
    return Fail(key, "not written: the folder takes its name for that of an earlier item,", path_.View(), 0);
  }
  if (exists && info.st_dev == sourceId_.Device && info.st_ino == sourceId_.Inode) {
    return Fail(key, "not written: it would replace the file being read,", path_.View(), 0);
  }
  int error = 0;
  bool refused = false;
  if (!WriteFile(scan, error, refused)) {
    if (refused)
      return Fail(key, "not written: it is a symbolic link, which extract never follows,", path_.View(), 0);
    return Fail(key, "cannot write", path_.View(), error);
  }
  if (OsStat(path_.CString(), &info) == 0) written_.Add(info);
  return true;
}

// A symbolic link at the name is never followed: in a folder others may
// write, it could lead anywhere. Where no new file can be made beside the
// name, only a device or FIFO is written as it is; a regular file would be
// left half written by a failing write.
bool Extraction::WriteFile(const ScannedRecord& scan, int& error, bool& refused) {
  FileReplacement replacement;
  PendingReplacement pending(replacement);
  if (!replacement.Begin(path_.CString(), LinkAtName::Refuse)) {
    error = errno;
    refused = replacement.LinkAtNameRefused();
    return false;
  }
  if (replacement.InPlace() && (replacement.TargetIsRegular() || !replacement.TargetExists())) {
    error = replacement.NoNewFileError();
    return false;
  }
  int handle = replacement.InPlace() ? OsOpen(path_.CString(), O_WRONLY | O_NOFOLLOW)
                                     : OsDuplicate(replacement.NewHandle());
  if (handle < 0) {
    error = errno;
    return false;
  }
  FdWriter out(handle, extractBlock, sizeof extractBlock);
  PrintLines(scan, out);
  bool written = out.Flush();
  error = out.Error();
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

// The name of a file without its folder and its last extension.
std::string_view StemOf(std::string_view file) {
  std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return file;
}

int ExtractStreamList(DumpSource& source, Extraction& extraction) {
  ScannedRecord scan;
  if (!source.ScanStreamRecord(scan)) return 1;
  bool written = CheckTextRoundTrip(scan, source.Size() - scan.End, source, nullptr) &&
                 extraction.Write(scan, nullptr, StemOf(source.Name()));
  return written ? 0 : 1;
}

int ExtractResourceItems(DumpSource& source, Extraction& extraction) {
  ResourceIndex& index = source.Resources().Index;
  int exitCode = 0;
  for (std::int16_t i = 0; i < index.ItemCount; ++i) {
    const ResourceIndexEntry* entry = index.EntryAt(i);
    LongString key;
    key.AssignCounted(EntryKey(entry));
    ScannedRecord scan;
    bool written = source.ScanItem(entry, scan) && CheckTextRoundTrip(scan, 0, source, &key) &&
                   extraction.Write(scan, &key, {});
    if (!written) exitCode = 1;
  }
  return exitCode;
}

}  // namespace

std::size_t ExtractedFileName(std::string_view key, char* out, std::size_t capacity) {
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t used = 0;
  auto put = [&](char c) {
    if (used < capacity) out[used] = c;
    ++used;
  };
  if (key.empty()) put('%');
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto byte = static_cast<unsigned char>(key[i]);
    if (StandsAsIs(byte, i == 0)) {
      put(static_cast<char>(byte));
    } else {
      put('%');
      put(kHex[byte >> 4]);
      put(kHex[byte & 0x0F]);
    }
  }
  for (char c : kTextExtension) put(c);
  if (used + 1 > capacity) return 0;
  out[used] = '\0';
  return used;
}

int ExtractItems(DumpSource& source, std::string_view folder) {
  bool stream = source.Kind() == SourceKind::Stream;
  std::size_t items = stream ? 1 : static_cast<std::size_t>(source.Resources().Index.ItemCount);
  Extraction extraction(source, folder, items);
  if (!extraction.CheckFolder()) return 1;
  return stream ? ExtractStreamList(source, extraction) : ExtractResourceItems(source, extraction);
}

}  // namespace marvek
