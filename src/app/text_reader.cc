// SPDX-License-Identifier: MIT
#include "app/text_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/diagnostics.h"
#include "app/run_block.h"
#include "app/run_globals.h"
#include "base/decimal_text.h"
#include "base/text_channel.h"
#include "files/folder_entry.h"
#include "files/read_open.h"
#include "lists/string_list.h"
#include "texts/text_lines.h"

namespace marvek {
namespace {

// "<name> (<number>)" and CR alone, so the next progress text overwrites it;
// the name is laid down once.
class ProgressText : public LineWatcher {
 public:
  explicit ProgressText(const FileName& name) : digitsAt_(name.Length() + 2) {
    std::memcpy(text_, name.View().data(), name.Length());
    text_[name.Length()] = ' ';
    text_[name.Length() + 1] = '(';
  }

  // Keeps the diagnostic context on the line and shows its number.
  void LineCounted(std::uint16_t number) override {
    CurrentLine = static_cast<std::int16_t>(number);
    DecimalText digits(number);
    std::size_t end = digitsAt_ + digits.View().size();
    std::memcpy(text_ + digitsAt_, digits.View().data(), digits.View().size());
    text_[end] = ')';
    text_[end + 1] = '\r';
    WriteConsole(std::string_view(text_, end + 2));
  }
  // As a Warning of the run, naming the line read last (CurrentLine).
  void Warn(std::string_view message) override {
    ++warnings_;
    marvek::Warn(message);
  }
  // Under --strict the run ends with an error instead of the list's
  // run-time failure.
  bool StopPastLineLimit() override { return StrictRun; }
  int Warnings() const { return warnings_; }

 private:
  char text_[kFileNameCapacity + 9];  // the name, " (", five digits, ")" and CR at the most
  std::size_t digitsAt_;
  int warnings_ = 0;
};

// "File NAME cannot be read: REASON." with the system's reason.
[[noreturn]] void CannotBeRead(const FileName& name, int error) {
  DiagnosticMessage rest;
  rest.Append(" cannot be read");
  if (error != 0) rest.Append(": ").Append(std::strerror(error));
  FileError(name.View(), rest.Append(".").View());
}

// Under --strict, after the text was read: the warnings told end the run
// before the output is touched.
[[noreturn]] void EndOnWarnings(int warnings) {
  DiagnosticMessage message;
  message.Append("Under --strict ");
  if (warnings == 1) {
    message.Append("the warning above ends the run");
  } else {
    message.Append("the ").Append(DecimalText(warnings).View()).Append(" warnings above end the run");
  }
  message.Append(": ")
      .Append(OutputFileName.View())
      .Append(" is left as it was; mend the text, or leave out --strict to store it as warned. ");
  FatalError(message.View());
}

// "File NAME cannot be read: the symbolic link LINK lies in ...: it is not
// followed."
[[noreturn]] void LinkNotFollowed(const FileName& name, const FolderEntry& entry) {
  DiagnosticMessage rest;
  rest.Append(" cannot be read: the symbolic link ")
      .Append(entry.Path())
      .Append(" ")
      .Append(kLinkNotFollowed)
      .Append(".");
  FileError(name.View(), rest.View());
}

}  // namespace

void ReadTextFile(const FileName& name) {
  // The file is read in the run's block: a few large reads for the largest
  // text, where blocks of the console channel's size took thousands.
  TextInput input(RunBlock().first(kTextFileBlockBytes));
  // The file is reached as the outputs are: a stranger's link in a shared
  // sticky folder is not followed, so it cannot lead the run to a file of
  // the runner's that its owner could then read in the output.
  FolderEntry entry;
  int fd = OpenToRead(name.CString(), O_RDONLY | O_CLOEXEC, entry);
  int openError = fd < 0 ? (errno != 0 ? errno : EIO) : 0;
  input.Adopt(fd);
  CurrentFile = name;
  CurrentLine = 0;

  // A file that cannot be read whole would leave a list short of its lines
  // (or empty) in place of the user's item: the run ends instead, before
  // any output is written.
  if (fd < 0 && entry.LinkRefused()) LinkNotFollowed(name, entry);
  if (fd < 0) CannotBeRead(name, openError);
  WriteConsole("\r\n");

  ProgressText progress(name);
  TextEnd end = ReadTextLines(input, *Lines, TextLineEnds, progress, name.View());
  if (input.ReadFailed()) CannotBeRead(name, PendingIoError());
  input.Close();
  if (StrictRun && (progress.Warnings() > 0 || end == TextEnd::PastLineLimit))
    EndOnWarnings(progress.Warnings());
}

}  // namespace marvek
