// SPDX-License-Identifier: MIT
// marvek-res embed FILE NAME -o OUT: a source that puts FILE's bytes into
// a program as
//     extern const unsigned char NAME[];
//     extern const size_t NAME_size;
// (declared by the header written with --header), for marvek_open_memory,
// also in place (MARVEK_OPEN_IN_PLACE): the bytes start at an address that
// is a multiple of 16 and lie in read-only data.
//
// Three forms, for what the build can compile:
//   asm         an assembler source (.S: the C preprocessor runs first) for
//               GNU as and clang, ELF and Mach-O: the bytes come from
//               ".incbin" of FILE, so neither the tool nor the assembler
//               holds them as text, and a file of any size assembles in a
//               moment; NAME_size is the assembler's count of them. ELF
//               objects are marked as needing no executable stack.
//   inline-asm  the same in a C or C++ source, as one top-level asm
//               statement, for gcc and clang where the build compiles no
//               assembler.
//   array       a C or C++ source holding the bytes as an array, for any
//               compiler: its size is FILE's when the source is written.
// The default follows OUT's extension: .S is asm, anything else an
// array. ".incbin" names FILE by its absolute path: a build of the object
// must depend on FILE itself, since compilers' own dependency lists leave
// it out.
//
// OUT and the header are written as every output is (text_output.h).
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
