// SPDX-License-Identifier: MIT
#include "res_tool/text_items.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/counted_string.h"
#include "base/decimal_text.h"
#include "base/heap.h"
#include "base/os_calls.h"
#include "base/text_channel.h"
#include "files/folder_entry.h"
#include "files/pending_work.h"
#include "files/read_open.h"
#include "formats/part_refusal.h"
#include "formats/resource_part.h"
#include "lists/string_list.h"
#include "platform/host_sizes.h"
#include "res_tool/problem_lines.h"
#include "res_tool/repeated_keys.h"
#include "res_tool/rewrite.h"
#include "res_tool/text_prefetch.h"
#include "resources/resource_file.h"
#include "resources/resource_update.h"

namespace marvek {
namespace {

// The block every text is read through, one at a time: a few large reads
// for the largest text.
std::uint8_t textBlock[kBlockBytes];

// "marvek-res: FILE: N of M items" on one line, shown again whenever the
// share done has grown by a hundredth, so a long run writes about a hundred
// lines' worth whatever its size.
class ItemProgress {
 public:
  ItemProgress(TextWriter& err, std::string_view file, int total, bool shown)
      : err_(err), file_(file), total_(total), shown_(shown && total > 0) {}

  void Done(int done) {
    if (!shown_) return;
    long step = static_cast<long>(done) * 100 / total_;
    if (done != total_ && step == lastStep_) return;
    lastStep_ = step;
    StartProblem(err_, file_).PutDecimal(done);
    err_.Put(" of ");
    err_.PutDecimal(total_);
    err_.Put(total_ == 1 ? " item\r" : " items\r");
    err_.Flush();
    onLine_ = true;
  }
  // Ends the progress line, so that what follows starts on a line of its
  // own and the count stays to be read.
  void EndLine() {
    if (!onLine_) return;
    err_.PutChar('\n');
    err_.Flush();
    onLine_ = false;
  }

 private:
  TextWriter& err_;
  std::string_view file_;
  int total_;
  bool shown_;
  bool onLine_ = false;
  long lastStep_ = -1;
};

// The lines of one text: nothing to show per line (the progress is per
// item), and each warning as one line "marvek-res: TEXT(LINE): ..." on err,
// in the words marvek warns in.
// Before the first line (a Ctrl-Z first) the line is left out:
// "marvek-res: TEXT: ...".
class TextWarnings : public LineWatcher {
 public:
  TextWarnings(TextWriter& err, ItemProgress& progress, std::string_view text, int& warnings)
      : err_(err), progress_(progress), text_(text), warnings_(warnings) {}
  void LineCounted(std::uint16_t number) override { line_ = number; }
  void Warn(std::string_view message) override {
    ++warnings_;
    progress_.EndLine();
    while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
    err_.Put("marvek-res: ");
    err_.Put(text_);
    if (line_ > 0) {
      err_.PutChar('(');
      err_.PutDecimal(line_);
      err_.PutChar(')');
    }
    err_.Put(": ");
    err_.Put(message);
    err_.PutChar('\n');
    err_.Flush();
  }
  // The text is refused rather than ending the run on the list's limit.
  bool StopPastLineLimit() override { return true; }

 private:
  TextWriter& err_;
  ItemProgress& progress_;
  std::string_view text_;
  int& warnings_;
  std::uint16_t line_ = 0;
};

// Reads the items' texts for one build or add, in the items' order.
class TextReading {
 public:
  TextReading(std::string_view file, const ItemList& items, const TextItemOptions& options, TextWriter& err)
      : file_(file),
        items_(items),
        options_(options),
        err_(err),
        progress_(err, file, items.Count(), options.ShowProgress) {
    FileName name(file);
    fileKnown_ = !name.TooLong() && OsStat(name.CString(), &fileInfo_) == 0;
    // A look that fails for any reason but a missing file leaves no text
    // known not to be the file.
    if (!fileKnown_ && !name.TooLong() && errno != ENOENT && errno != ENOTDIR) fileLookError_ = errno;
  }
  TextReading(const TextReading&) = delete;
  TextReading& operator=(const TextReading&) = delete;

  int Count() const { return items_.Count(); }
  LongString Key(int i) const { return LongString(items_.Key(i)); }
  ItemProgress& Progress() { return progress_; }

  // Before the texts are read: the keys given twice.
  void TellRepeatedKeys() { warnings_ += marvek::TellRepeatedKeys(items_, err_); }
  // Once every text is read: false after telling that --strict ends the run
  // on the warnings told.
  bool PassesStrictness() {
    if (!options_.Strict || warnings_ == 0) return true;
    progress_.EndLine();
    StartProblem(err_, file_).Put("not written: under --strict ");
    if (warnings_ == 1) {
      err_.Put("the warning above ends the run");
    } else {
      err_.Put("the ");
      err_.PutDecimal(warnings_);
      err_.Put(" warnings above end the run");
    }
    err_.Put(" (mend the texts, or leave out --strict to store them as warned); ");
    err_.Put(file_);
    err_.Put(" is unchanged\n");
    return false;
  }

  // The lines of item i's text in a list made as marvek makes its Lines;
  // null after telling why not. Texts are taken in the list's order.
  StringList* Read(int i) {
    if (i == 0) StartPrefetch();
    PrefetchTaken fetched(prefetch_, i);
    std::string_view text = items_.Text(i);
    FileName name(text);
    if (name.TooLong()) return Refuse(text, "cannot be read: a file name is at most 4095 bytes long", 0);
    if (fileLookError_ != 0)
      return Refuse(text, "cannot be told apart from the resource file", fileLookError_);
    // FILE as a regular file is told by the opened text's status, one call
    // on the descriptor; anything else is looked at before it is opened, as
    // opening it may wait. A text that cannot be opened is looked at by its
    // name, so that FILE itself is named as such whether it opens or not.
    bool checkBeforeOpen = fileKnown_ && !S_ISREG(fileInfo_.st_mode);
    if (checkBeforeOpen && IsResourceFile(name.CString()))
      return Refuse(text, "is the resource file itself", 0);
    TextInput input(textBlock);
    struct stat info {};
    bool statusKnown = false;
    const FetchedText* found = fetched.Text();
    bool opened = found != nullptr && found->Result != FetchedText::Outcome::LeftToRun
                      ? TakeFetched(text, name, *fetched.Text(), input, info, statusKnown)
                      : Open(text, name, input, info, statusKnown);
    if (!opened) return nullptr;
    if (statusKnown) {
      if (fileKnown_ && !checkBeforeOpen && SameAsResourceFile(info))
        return Refuse(text, "is the resource file itself", 0);
      if (S_ISREG(info.st_mode)) input.EndAtRegularFileSize(static_cast<std::uint64_t>(info.st_size));
    } else if (fileKnown_ && !checkBeforeOpen && IsResourceFile(name.CString())) {
      return Refuse(text, "is the resource file itself", 0);
    }
    auto* lines = new StringList(10, 10);
    TextWarnings watcher(err_, progress_, text, warnings_);
    TextEnd end = ReadTextLines(input, *lines, options_.Ends, watcher, text);
    int error = PendingIoError();
    ClearPendingIoError();
    if (input.ReadFailed()) {
      delete lines;
      return Refuse(text, "cannot be read", error);
    }
    if (end == TextEnd::PastLineLimit) {
      delete lines;
      return Refuse(text, "cannot be stored: it has more lines than a list holds", 0);
    }
    return lines;
  }

 private:
  // The text the helpers fetched for one read, given back when it ends;
  // none when they were not started.
  class PrefetchTaken {
   public:
    PrefetchTaken(TextPrefetch& prefetch, int i)
        : prefetch_(prefetch), i_(i), text_(prefetch.Started() ? &prefetch.Take(i) : nullptr) {}
    PrefetchTaken(const PrefetchTaken&) = delete;
    PrefetchTaken& operator=(const PrefetchTaken&) = delete;
    ~PrefetchTaken() {
      if (text_ != nullptr) prefetch_.Release(i_);
    }
    FetchedText* Text() const { return text_; }

   private:
    TextPrefetch& prefetch_;
    int i_;
    FetchedText* text_;
  };

  // Texts are read ahead only where the run reads them as regular files
  // and FILE is told apart by the opened text's status; a single text is
  // read in turn.
  void StartPrefetch() {
    bool fileRegularOrMissing = !fileKnown_ || S_ISREG(fileInfo_.st_mode);
    if (items_.Count() > 1 && fileLookError_ == 0 && fileRegularOrMissing) prefetch_.Start();
  }

  // Opens the text into input as the run reads it in turn: false after
  // telling why not.
  bool Open(std::string_view text, const FileName& name, TextInput& input, struct stat& info,
            bool& statusKnown) {
    bool checkBeforeOpen = fileKnown_ && !S_ISREG(fileInfo_.st_mode);
    // Reached as the outputs are: a stranger's link in a shared sticky
    // folder is not followed.
    FolderEntry entry;
    int fd = OpenToRead(name.CString(), O_RDONLY | O_CLOEXEC, entry);
    int error = fd < 0 ? errno : 0;
    input.Adopt(fd);
    if (!input.IsOpen()) {
      if (entry.LinkRefused()) return RefuseLink(text, entry.Path());
      if (fileKnown_ && !checkBeforeOpen && IsResourceFile(name.CString()))
        return Refused(text, "is the resource file itself", 0);
      return Refused(text, "cannot be read", error);
    }
    statusKnown = OsFstat(input.Descriptor(), &info) == 0;
    return true;
  }

  // The same from what a helper found: the text's bytes, or its descriptor.
  bool TakeFetched(std::string_view text, const FileName& name, FetchedText& found, TextInput& input,
                   struct stat& info, bool& statusKnown) {
    if (found.Result == FetchedText::Outcome::OpenFailed) {
      if (found.LinkRefused) return RefuseLink(text, found.LinkPath);
      if (fileKnown_ && IsResourceFile(name.CString()))
        return Refused(text, "is the resource file itself", 0);
      return Refused(text, "cannot be read", found.Error);
    }
    if (found.ReadWhole) {
      input.Hold({found.Bytes, found.Size}, found.ReadError);
    } else {
      input.Adopt(found.Descriptor);
      found.Descriptor = -1;
    }
    statusKnown = found.StatusKnown;
    info = found.Info;
    return true;
  }

  bool SameAsResourceFile(const struct stat& info) const { return SameFile(info, fileInfo_); }
  bool IsResourceFile(const char* path) const {
    struct stat info {};
    return OsStat(path, &info) == 0 && SameAsResourceFile(info);
  }

  bool RefuseLink(std::string_view text, const char* linkPath) {
    progress_.EndLine();
    StartLinkNotFollowed(err_, text, linkPath).Put("; ");
    err_.Put(file_);
    err_.Put(" is unchanged\n");
    return false;
  }
  bool Refused(std::string_view text, std::string_view what, int error) {
    Refuse(text, what, error);
    return false;
  }
  StringList* Refuse(std::string_view text, std::string_view what, int error) {
    progress_.EndLine();
    StartProblem(err_, text).Put(what);
    if (error != 0) {
      err_.Put(": ");
      err_.Put(std::strerror(error));
    }
    err_.Put("; ");
    err_.Put(file_);
    err_.Put(" is unchanged\n");
    return nullptr;
  }

  std::string_view file_;
  const ItemList& items_;
  const TextItemOptions& options_;
  TextWriter& err_;
  ItemProgress progress_;
  struct stat fileInfo_ {};
  bool fileKnown_ = false;
  int fileLookError_ = 0;  // the host's reason the file could not be looked at
  int warnings_ = 0;
  TextPrefetch prefetch_{items_};
};

// The new part of a build: the items stored one after the other into a
// fresh ResourceFile, and its index written once.
class BuiltPart : public PartContents {
 public:
  explicit BuiltPart(TextReading& reading) : reading_(reading) {}

  bool WriteInto(Stream& target) override {
    ResourceFile part;
    // A new part where the target ends: at 0, or behind the image kept.
    part.Open(&target);
    bool made = StoreAll(part, target);
    // A build of no items still makes a resource file; a build that failed
    // writes nothing more.
    if (made) part.WritePart();
    part.ReleaseStream();  // the target stays the caller's
    reading_.Progress().EndLine();
    return made;
  }

 private:
  bool StoreAll(ResourceFile& part, Stream& target) {
    std::int64_t indexBytes = IndexBytes(part.Index);
    for (int i = 0; i < reading_.Count() && target.Status == Ok; ++i) {
      StringList* lines = reading_.Read(i);
      if (lines == nullptr) return false;
      LongString key = reading_.Key(i);
      std::int16_t at = 0;
      if (!part.Index.FindKey(key.Counted(), at))
        indexBytes += static_cast<std::int64_t>(EntryBytesForKey(key.Counted()[0]));
      // Positions are 32-bit: a part that would end past them cannot be made.
      std::int64_t end = static_cast<std::int64_t>(part.IndexPosition) + RecordBytes(lines) + indexBytes +
                         formats::kTrailerBytes;
      if (end > INT32_MAX) target.ReportError(OsFailure, EFBIG);
      if (target.Status == Ok) part.StoreItem(lines, key);
      delete lines;
      reading_.Progress().Done(i + 1);
    }
    return target.Status == Ok && reading_.PassesStrictness();
  }

  TextReading& reading_;
};

// The lines of every item, read before the file is locked, so that the
// lock is held only while the store is written.
class ReadItems : public StoreItems {
 public:
  explicit ReadItems(TextReading& reading) : reading_(reading) {}
  ReadItems(const ReadItems&) = delete;
  ReadItems& operator=(const ReadItems&) = delete;
  ~ReadItems() override {
    for (int i = 0; i < read_; ++i) delete lines_[i].Lines;
    if (lines_ != nullptr) Release(lines_, Bytes());
  }

  // False after telling why a text cannot be read.
  bool ReadAll() {
    if (reading_.Count() > 0) lines_ = static_cast<ReadText*>(Allocate(Bytes()));
    for (; read_ < reading_.Count(); ++read_) {
      lines_[read_].Lines = reading_.Read(read_);
      if (lines_[read_].Lines == nullptr) return false;
      reading_.Progress().Done(read_ + 1);
    }
    return true;
  }

  int Count() const override { return read_; }
  StreamableObject* Item(int i) override { return lines_[i].Lines; }
  LongString Key(int i) const override { return reading_.Key(i); }

 private:
  struct ReadText {
    StringList* Lines;
  };
  std::size_t Bytes() const { return static_cast<std::size_t>(reading_.Count()) * sizeof(ReadText); }

  TextReading& reading_;
  ReadText* lines_ = nullptr;
  int read_ = 0;
};

class TextAdd {
 public:
  TextAdd(std::string_view file, TextReading& reading, TextWriter& err)
      : file_(file), reading_(reading), err_(err) {}

  int Run() {
    if (file_.size() > kFileNameCapacity) {
      TellFileProblem(err_, file_, "cannot be opened: a file name is at most 4095 bytes long", 0);
      return 1;
    }
    if (reading_.Count() == 0) return 0;  // as no run at all: FILE is not even made
    ReadItems items(reading_);
    bool read = items.ReadAll();
    reading_.Progress().EndLine();
    if (!read || !reading_.PassesStrictness()) return 1;
    FileName name(file_);
    ResourceUpdate update;
    update.TellLeftovers(&TextAdd::TellLeftover, this);
    update.TellKeptLeftovers(&TextAdd::TellKeptLeftover, this);
    // A run ending in the middle of the open removes the new file a missing
    // one is being made in; in the middle of the store it takes it back.
    PendingWork pending(update);
    bool opened = update.Open(name);
    bool settled = TellJournalSettlement(err_, file_, "written", update.Settlement(), update.JournalPath(),
                                         update.JournalAsidePath());
    if (!opened || !settled) {
      if (opened || update.Settlement().Outcome != JournalOutcome::Left) TellOpenFailure(update);
      return 1;
    }
    bool stored = update.StoreAll(items);
    pending.Release();
    if (stored && update.FolderSyncError() != 0) {
      // Stored whole, but a power cut could still take the store back.
      TellFileProblem(err_, file_,
                      "written, but its folder could not be synced: the change is made but may not survive a "
                      "power cut",
                      update.FolderSyncError());
      return 1;
    }
    if (stored) return 0;
    // A missing file is not made when the store fails (ResourceUpdate).
    if (update.File.IndexWasFull()) {
      TellFullIndex(update.File);
    } else {
      TellStreamProblem(err_, file_, "cannot be written", *update.File.Stream);
    }
    return 1;
  }

 private:
  static void TellLeftover(const char* hiddenPath, void* context) {
    auto* self = static_cast<TextAdd*>(context);
    TextWriter& err = StartProblem(self->err_, self->file_);
    err.Put("removed ");
    err.Put(hiddenPath);
    err.Put(", a hidden file that a run stopped while writing this file left beside it\n");
    err.Flush();
  }

  static void TellKeptLeftover(const char* hiddenPath, int error, bool nextRunRemoves, void* context) {
    auto* self = static_cast<TextAdd*>(context);
    TextWriter& err = StartProblem(self->err_, self->file_);
    err.Put("written, but its second name ");
    err.Put(hiddenPath);
    err.Put(" cannot be removed: ");
    err.Put(std::strerror(error));
    err.Put(nextRunRemoves ? "; the next run that writes this file removes it\n"
                           : "; it may be removed by hand\n");
    err.Flush();
  }

  // The index is read as any other; only a new key finds no room in it.
  void TellFullIndex(const ResourceFile& file) {
    TextWriter& err = StartProblem(err_, file_);
    err.Put("cannot be written: its index is full at its capacity of ");
    err.PutDecimal(file.Index.Capacity);
    err.Put(" entries and does not grow (growth step ");
    err.PutDecimal(file.Index.GrowthStep);
    err.Put("), so the new item ");
    char quoted[4 * kLineCapacity + 8];
    formats::QuoteKey(file.FullIndexKey().Counted() + 1, file.FullIndexKey().Length(), quoted, sizeof quoted);
    err.Put(quoted);
    err.Put(" cannot be added; the file is unchanged\n");
    err.Flush();
  }

  void TellOpenFailure(const ResourceUpdate& update) {
    const Stream* stream = update.File.Stream;
    if (update.SpecialRefused()) {
      TextWriter& err = StartProblem(err_, file_);
      err.Put("cannot be written: it ");
      err.Put(kSpecialFileNotWritten);
      err.Put("; the file is unchanged\n");
      err.Flush();
    } else if (stream == nullptr) {
      TellFileProblem(err_, file_, "cannot be opened", errno);
    } else if (update.File.Refusal.Facts.Reason != formats::PartRefusal::None) {
      TellRefusal(update.File);
    } else if (update.File.Refusal.Reason != OpenFault::None &&
               update.File.Refusal.Reason != OpenFault::ReadFailed) {
      TellFileProblem(err_, file_,
                      "cannot be opened: it holds a damaged resource part or none that can be found "
                      "(marvek-dump list tells more); the file is unchanged",
                      0);
    } else if (stream->Status != Ok) {
      TellStreamProblem(err_, file_, "cannot be opened", *stream);
    }
  }

  // A damaged part or no resource file, told in the words of every program
  // and of the reading library, framed as compact frames them.
  void TellRefusal(const ResourceFile& file) {
    const formats::RefusalFacts& facts = file.Refusal.Facts;
    char words[512];
    formats::DescribeRefusal(facts, words, sizeof words);
    TextWriter& line = StartProblem(err_, file_);
    if (formats::IsWalkRefusal(facts.Reason)) {
      line.Put("not a resource or stream file: ");
    } else {
      line.Put("damaged resource part at offset ");
      line.Put(DecimalText(file.BasePosition).View());
      line.Put(": ");
    }
    line.Put(words);
    line.Put("; the file is unchanged");
    EndProblem(err_, 0);
  }

  std::string_view file_;
  TextReading& reading_;
  TextWriter& err_;
};

}  // namespace

int BuildFromTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                   TextWriter& err) {
  TextReading reading(file, items, options, err);
  reading.TellRepeatedKeys();
  BuiltPart part(reading);
  return ReplaceResourceFile(file, part, err);
}

bool BuildIntoStream(std::string_view file, const ItemList& items, const TextItemOptions& options,
                     Stream& target, TextWriter& err) {
  TextReading reading(file, items, options, err);
  reading.TellRepeatedKeys();
  BuiltPart part(reading);
  return part.WriteInto(target);
}

int AddFromTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                 TextWriter& err) {
  TextReading reading(file, items, options, err);
  reading.TellRepeatedKeys();
  TextAdd add(file, reading, err);
  return add.Run();
}

}  // namespace marvek
