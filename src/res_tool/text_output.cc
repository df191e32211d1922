// SPDX-License-Identifier: MIT
#include "res_tool/text_output.h"

#include <fcntl.h>

#include <cerrno>

#include "base/counted_string.h"
#include "base/os_calls.h"
#include "files/file_replacement.h"
#include "platform/host_sizes.h"
#include "res_tool/problem_lines.h"

namespace marvek {
namespace {

// The text is written through this block: a few large writes for the
// largest one.
char outputBlock[kBlockBytes];

}  // namespace

int WriteTextFile(std::string_view path, TextContents& contents, TextWriter& err) {
  FileName name(path);
  if (name.TooLong()) {
    TellFileProblem(err, path, "cannot be written: a file name is at most 4095 bytes long", 0);
    return 1;
  }
  FileReplacement replacement;
  if (!replacement.Begin(name.CString())) {
    TellFileProblem(err, path, "cannot be written", errno);
    return 1;
  }
  // A missing target is refused here too, so past this check writing in place means an existing
  // target that is not a regular file.
  if (replacement.InPlace() && (replacement.TargetIsRegular() || !replacement.TargetExists())) {
    TellFileProblem(err, path, "cannot be written: no new file can be made beside it",
                    replacement.NoNewFileError());
    return 1;
  }
  // That is why the open in place passes neither O_CREAT nor O_TRUNC. Otherwise the writer gets a
  // duplicate, which can be closed below while replacement keeps its own descriptor for Commit.
  int handle =
      replacement.InPlace() ? OsOpen(name.CString(), O_WRONLY) : OsDuplicate(replacement.NewHandle());
  if (handle < 0) {
    TellFileProblem(err, path, "cannot be written", errno);
    return 1;
  }
  FdWriter out(handle, outputBlock, sizeof outputBlock);
  bool made = contents.WriteTo(out, err);
  bool written = out.Flush();
  int error = out.Error();
  // The close runs whatever came before, but its errno counts only after a good flush, so an
  // earlier write error is the one told.
  if (OsClose(handle) != 0 && written) {
    error = errno;
    written = false;
  }
  // WriteTo has already told err why, so no second line is added, even if the flush failed too.
  if (!made) return 1;
  if (!written) {
    TellFileProblem(err, path, "cannot be written", error);
    return 1;
  }
  if (!replacement.Commit()) {
    TellFileProblem(err, path, "cannot be written", errno);
    return 1;
  }
  return 0;
}

}  // namespace marvek
