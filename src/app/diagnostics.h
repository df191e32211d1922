// SPDX-License-Identifier: MIT
// Diagnostics: one piece of console text naming the kind, the text file, the
// line last read when there is one, and a message, written unbuffered in one
// write.
//   CurrentLine >= 1: "<kind>: <file>(<line>): <message>" CR LF
//   otherwise:        "<kind>: <file> <message>" with no line end
// File names are shown whole: a diagnostic holds up to kDiagnosticCapacity
// bytes, room for the whole CurrentFile and a message of kMessageCapacity
// (two whole file names and the words around them); a longer text keeps its
// first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace marvek {

constexpr std::size_t kMessageCapacity = 2 * kFileNameCapacity + 256;
constexpr std::size_t kDiagnosticCapacity = kFileNameCapacity + kMessageCapacity + 32;

// A message built from pieces in place, without the heap; bytes past
// kMessageCapacity are dropped.
class DiagnosticMessage {
 public:
  DiagnosticMessage() = default;
  DiagnosticMessage(const DiagnosticMessage&) = delete;
  DiagnosticMessage& operator=(const DiagnosticMessage&) = delete;

  DiagnosticMessage& Append(std::string_view piece);
  std::string_view View() const { return {text_, length_}; }

 private:
  char text_[kMessageCapacity] = {};
  std::size_t length_ = 0;
};

extern FileName CurrentFile;
extern std::int16_t CurrentLine;

void Diagnose(std::string_view kind, std::string_view message);
[[noreturn]] void FatalError(std::string_view message);
void Warn(std::string_view message);
// "File <name><rest>" as an Error, e.g. rest " not found.".
[[noreturn]] void FileError(std::string_view name, std::string_view rest);

}  // namespace marvek
