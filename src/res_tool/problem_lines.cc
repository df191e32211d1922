// SPDX-License-Identifier: MIT
#include "res_tool/problem_lines.h"

#include <cstring>

#include "files/folder_entry.h"

namespace marvek {

// Builds problem messages on a TextWriter from pieces: the tool and file name, then what went
// wrong, then the cause and the line break. The functions named Start leave the line open and the
// caller must end it, while those named Tell write the whole line. None of them calls Flush.
TextWriter& StartProblem(TextWriter& err, std::string_view file) {
  err.Put("marvek-res: ");
  err.Put(file);
  err.Put(": ");
  return err;
}

void EndProblem(TextWriter& err, int error) {
  if (error != 0) {
    err.Put(": ");
    err.Put(std::strerror(error));
  }
  err.PutChar('\n');
}

TextWriter& StartLinkNotFollowed(TextWriter& err, std::string_view file, std::string_view link) {
  StartProblem(err, file).Put("cannot be read: the symbolic link ");
  err.Put(link);
  err.Put(" ");
  err.Put(kLinkNotFollowed);
  return err;
}

void TellFileProblem(TextWriter& err, std::string_view file, std::string_view what, int error) {
  StartProblem(err, file).Put(what);
  EndProblem(err, error);
}

void TellStreamProblem(TextWriter& err, std::string_view file, std::string_view what, const Stream& stream) {
  StartProblem(err, file).Put(what);
  err.Put(": ");
  // A short write or read gets fixed words; ErrorDetail goes through strerror only for other
  // states.
  if (stream.Status == ShortWrite) {
    err.Put("a write was cut short: the file system is full or a file-size limit was reached");
  } else if (stream.Status == ShortRead) {
    err.Put("a read was cut short");
  } else {
    err.Put(std::strerror(stream.ErrorDetail));
  }
  err.Put("; the file is unchanged\n");
}

}  // namespace marvek
