// SPDX-License-Identifier: MIT
// marvek-res embed FILE NAME -o OUT: a source that puts FILE's bytes into
// a program as NAME[] and NAME_size (declared by the header written with
// --header), for marvek_open_memory, also in place (MARVEK_OPEN_IN_PLACE):
// the bytes start at a multiple of 16 and lie in read-only data. The forms
// (an assembler source that takes the bytes by ".incbin" of FILE's absolute
// path, the same as inline asm, or an array) and their defaults are those
// of marvek-res(1), command embed. OUT and the header are written as every
// output is (text_output.h).
#pragma once

#include <string_view>

#include "tool_common/text_writer.h"

namespace marvek {

enum class EmbedForm { ByExtension, Assembler, InlineAssembler, Array };

struct EmbedRequest {
  std::string_view File;
  std::string_view Name;
  std::string_view Output;
  std::string_view Header;  // empty: none
  EmbedForm Form = EmbedForm::ByExtension;
};

// Whether name can name a C object: a letter or "_", then letters, digits
// and "_".
bool IsCName(std::string_view name);

// Exit code: 0 written, 1 after telling err why not.
int EmbedFile(const EmbedRequest& request, TextWriter& err);

}  // namespace marvek
