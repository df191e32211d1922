// SPDX-License-Identifier: MIT
#include "app/stream_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "app/diagnostics.h"
#include "app/existing_stream_file.h"
#include "app/output_warnings.h"
#include "app/run_block.h"
#include "app/run_globals.h"
#include "base/os_calls.h"
#include "files/file_replacement.h"
#include "lists/string_list.h"
#include "streams/buffered_file_stream.h"
#include "streams/file_stream.h"

namespace marvek {
namespace {

// The storage of OutputStream: static, never on the heap and never freed.
alignas(BufferedFileStream) unsigned char outputStreamStorage[sizeof(BufferedFileStream)];

// The error ends the run; its end removes the new file of the replacement
// under way (pending work) and leaves the old one.
[[noreturn]] void WriteFailed() { FatalError("On writing the stream file ! "); }

// stage and error: what failed and the host's reason, told before the Error.
[[noreturn]] void WriteFailed(std::string_view stage, int error) {
  WarnSystemFailure("stream", OutputFileName.View(), stage, error != 0 ? error : EIO);
  WriteFailed();
}

// The rename was made and the folder's sync after it failed: the stream
// file holds the new list, but its name may not outlive a power cut.
[[noreturn]] void FolderSyncFailed(int error) {
  WarnUnsyncedFolder("stream", OutputFileName.View(), error);
  WriteFailed();
}

// Tells why the file is not written, before the error that ends the run.
[[noreturn]] void Refused(const FileReplacement& replacement, const char* path) {
  DiagnosticMessage message;
  if (replacement.LinkRefused()) {
    message.Append("The symbolic link ")
        .Append(replacement.TargetPath())
        .Append(" ")
        .Append(kLinkNotFollowed)
        .Append(". ");
  } else if (replacement.SpecialRefused()) {
    message.Append("The file ")
        .Append(replacement.TargetPath())
        .Append(" ")
        .Append(kSpecialFileNotWritten)
        .Append(". ");
  } else if (replacement.TargetExists()) {
    message.Append("No new file can be made beside ")
        .Append(path)
        .Append(" (")
        .Append(std::strerror(replacement.NoNewFileError()))
        .Append("), and a write over it could leave it half written: it is left as it was. ");
  } else {
    message.Append("No file can be made at ")
        .Append(path)
        .Append(" (")
        .Append(std::strerror(replacement.NoNewFileError()))
        .Append("). ");
  }
  Warn(message.View());
  WriteFailed();
}

// The file at the name, looked at through a descriptor of its own: only an
// empty file or a stream file is replaced. Anything else is left as it is
// and the run ends, so that a second text named by mistake as the output is
// not lost. A name with no file behind it, or something other than a
// regular file (a device, a FIFO), passes.
void RefuseForeignFile(const char* target) {
  int fd = OsOpen(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return;
  if (fd < 0) {
    // A device or FIFO that may be written but not read is written as
    // before; only a regular file holds data a write over it would lose.
    int error = errno;
    struct stat named {};
    if (OsStat(target, &named) == 0 && !S_ISREG(named.st_mode)) return;
    errno = error;
  }
  DiagnosticMessage message;
  message.Append("The file ").Append(OutputFileName.View());
  if (fd < 0) {
    message.Append(" cannot be read to tell whether it is a stream file (")
        .Append(std::strerror(errno))
        .Append("); it is left as it is. ");
    Warn(message.View());
    WriteFailed();
  }
  struct stat info {};
  // A file that cannot be looked at is not taken for a replaceable one.
  ExistingStreamFile judged = OsFstat(fd, &info) != 0 ? ExistingStreamFile::Unreadable
                              : S_ISREG(info.st_mode) ? JudgeExistingStreamFile(fd)
                                                      : ExistingStreamFile::Replaceable;
  int error = errno;
  OsClose(fd);
  if (judged == ExistingStreamFile::Replaceable) return;
  if (judged == ExistingStreamFile::Unreadable) {
    message.Append(" cannot be read to tell whether it is a stream file (")
        .Append(std::strerror(error))
        .Append("); it is left as it is. ");
  } else {
    message.Append(
        " is not a stream file: its first bytes are no object record of a registered type; it is left as "
        "it is. ");
  }
  Warn(message.View());
  WriteFailed();
}

}  // namespace

void TellLeftoverRemoved(const char* hiddenPath, void*) {
  DiagnosticMessage message;
  message.Append("The hidden file ")
      .Append(hiddenPath)
      .Append(", left by a run that was stopped while it wrote ")
      .Append(OutputFileName.View())
      .Append(", has been removed.");
  Warn(message.View());
}

void TellLeftoverKept(const char* hiddenPath, int error, bool nextRunRemoves, void*) {
  DiagnosticMessage message;
  message.Append("The hidden file ")
      .Append(hiddenPath)
      .Append(" is a second name of ")
      .Append(OutputFileName.View())
      .Append(", which is whole, and cannot be removed: ")
      .Append(std::strerror(error))
      .Append(nextRunRemoves ? ". The next run that writes the file removes it."
                             : ". It may be removed by hand.");
  Warn(message.View());
}

// Not inlined into the run, whose frame would carry its locals (see
// run_sequence.cc), the replacement among them. A run that ends in the
// middle of it (an error, a run-time failure, an interrupt) removes its new
// file as pending work, before the frame goes.
[[gnu::noinline]] void WriteStreamFile() {
  FileReplacement replacement;
  replacement.TellLeftovers(TellLeftoverRemoved, nullptr);
  const char* path = OutputFileName.CString();
  // The list goes to a new file beside the old one, which the name shows
  // until the new one is complete on disk. Where no new file can be made
  // there, only a device or FIFO is written as it is: a regular file would
  // be left half written by a failing write.
  if (!replacement.Begin(path)) {
    if (replacement.LinkRefused() || replacement.SpecialRefused()) Refused(replacement, path);
    WriteFailed("created", errno);
  }
  if (replacement.InPlace() && (replacement.TargetIsRegular() || !replacement.TargetExists()))
    Refused(replacement, path);
  RefuseForeignFile(replacement.TargetPath());
  BufferedFileStream* OutputStream = new (outputStreamStorage) BufferedFileStream(RunBlock());
  // The stream writes through a descriptor of its own on the new file, or
  // on the device or FIFO that Begin opened and checked.
  OutputStream->FileHandle = OsDuplicate(replacement.NewHandle());
  if (OutputStream->FileHandle < 0) OutputStream->ReportError(OpenFailure, static_cast<std::int16_t>(errno));
  OutputStream->PutObject(Lines);
  // The list goes out in a few large writes; the last of them is made by
  // the flush, which with the close after it tells whether the file is
  // whole.
  OutputStream->Flush();
  OutputStream->Close();
  // A file that could not be created, or a write that failed part way, must
  // not pass for a compiled text.
  bool written = OutputStream->Status == Ok;
  bool created = OutputStream->Status != OpenFailure;
  int error = OutputStream->ErrorDetail;
  OutputStream->~BufferedFileStream();
  if (!written) WriteFailed(created ? "written" : "created", error);
  if (!replacement.Commit()) {
    int failure = errno != 0 ? errno : EIO;
    // Only the sync of the folder failed: the new file stands under the
    // name, which a power cut may take back.
    if (replacement.Placed()) FolderSyncFailed(failure);
    WriteFailed("written", failure);
  }
}

}  // namespace marvek
