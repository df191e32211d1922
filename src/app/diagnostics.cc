// SPDX-License-Identifier: MIT
#include "app/diagnostics.h"

#include <cstring>

#include "base/decimal_text.h"
#include "base/run_end.h"
#include "base/text_channel.h"

namespace marvek {

// Each report is put together in a fixed buffer and written with one WriteDirect call. Warn then
// returns, while FatalError and FileError end the run. The file and line shown are whatever these
// two globals hold at that moment.
FileName CurrentFile;
std::int16_t CurrentLine = 0;

namespace {
constexpr int kErrorExitCode = 1;
}  // namespace

DiagnosticMessage& DiagnosticMessage::Append(std::string_view piece) {
  // length_ never passes the capacity, so the subtraction cannot wrap; once full, later pieces add
  // 0 bytes.
  std::size_t take = piece.size() < kMessageCapacity - length_ ? piece.size() : kMessageCapacity - length_;
  std::memcpy(text_ + length_, piece.data(), take);
  length_ += take;
  return *this;
}

namespace {

// The text of one diagnostic, in place; what passes the capacity is cut.
class DiagnosticText {
 public:
  void Append(std::string_view piece) {
    std::size_t room = kDiagnosticCapacity - length_;
    std::size_t take = piece.size() < room ? piece.size() : room;
    std::memcpy(text_ + length_, piece.data(), take);
    length_ += take;
  }
  std::string_view View() const { return {text_, length_}; }

 private:
  // Left uninitialized, since View covers only the bytes Append has written.
  char text_[kDiagnosticCapacity];
  std::size_t length_ = 0;
};

}  // namespace

void Diagnose(std::string_view kind, std::string_view message) {
  DiagnosticText text;
  // The fixed parts fit the 32 spare bytes: "Warning: " takes 9, "(32767): " 9 and CR LF 2, so 20.
  text.Append(kind);
  text.Append(": ");
  text.Append(CurrentFile.View());
  if (CurrentLine >= 1) {
    text.Append("(");
    text.Append(DecimalText(CurrentLine).View());
    text.Append("): ");
    text.Append(message);
    text.Append("\r\n");
  } else {
    text.Append(" ");
    text.Append(message);
  }
  WriteDirect(text.View());
}

void FatalError(std::string_view message) {
  Diagnose("Error", message);
  EndRun(kErrorExitCode);
}

void Warn(std::string_view message) { Diagnose("Warning", message); }

void FileError(std::string_view name, std::string_view rest) {
  DiagnosticMessage message;
  FatalError(message.Append("File ").Append(name).Append(rest).View());
}

}  // namespace marvek
