#include "app/diagnostics.h"

#include <cstdio>

#include "base/run_end.h"
#include "base/text_channel.h"

namespace marvek {

FileName CurrentFile;
std::int16_t CurrentLine = 0;

namespace {
constexpr int kErrorExitCode = 1;
}  // namespace

void Diagnose(std::string_view kind, std::string_view message) {
  // A diagnostic holds at most 255 bytes: built in a counted string of that
  // capacity, which keeps the first bytes of a longer text.
  LongString text(kind);
  text.Append(": ");
  text.Append(CurrentFile.View());
  if (CurrentLine >= 1) {
    char number[8];
    int digits = std::snprintf(number, sizeof number, "%d", CurrentLine);
    text.Append("(");
    text.Append(std::string_view(number, static_cast<std::size_t>(digits)));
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

}  // namespace marvek
