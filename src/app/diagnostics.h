// Diagnostics: one piece of console text naming the kind, the text file, the
// line last read when there is one, and a message, written unbuffered in one
// write, at most 255 bytes.
//   CurrentLine >= 1: "<kind>: <file>(<line>): <message>" CR LF
//   otherwise:        "<kind>: <file> <message>" with no line end
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace marvek {

extern FileName CurrentFile;
extern std::int16_t CurrentLine;

void Diagnose(std::string_view kind, std::string_view message);
[[noreturn]] void FatalError(std::string_view message);
void Warn(std::string_view message);

}  // namespace marvek
