# SPDX-License-Identifier: MIT
# _marvek_embed(TARGET name OUTPUT file.res NAME c_name TOOL marvek-res)
#
# The EMBED of marvek_add_resources: makes TARGET a static library holding
# the bytes of OUTPUT (the output of a custom command in the same folder) as
#     extern const unsigned char NAME[];
#     extern const size_t NAME_size;
# declared in the generated NAME.h on its include path.
#
# The source is written by `marvek-res embed` and takes, of what the
# project builds, the form that costs least:
#   ASM enabled               NAME.S, an assembler source that includes the
#                             bytes with .incbin;
#   a C or C++ compiler of    NAME.c (or NAME.cc), the same assembler in one
#   the GNU or Clang kind     top-level asm statement;
#   any other compiler        NAME.c (or NAME.cc), the bytes as an array.
# With .incbin neither CMake nor the compiler holds the bytes as text: a
# file of any size assembles in a moment and in little memory. The bytes
# are aligned to 16 and lie in read-only data, for marvek_open_memory in
# place. Compilers' own dependency lists do not name a file that .incbin
# reads, so the object is made to depend on OUTPUT explicitly: a rebuilt
# OUTPUT rebuilds the object and relinks the program.
function(_marvek_embed)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;OUTPUT;NAME;TOOL;SHOWN" "")
  set(embed_dir "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.embed")
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  set(form array)
  if("ASM" IN_LIST languages)
    set(form asm)
    set(source "${embed_dir}/${ARG_NAME}.S")
  else()
    if("C" IN_LIST languages)
      set(language C)
      set(source "${embed_dir}/${ARG_NAME}.c")
    else()
      set(language CXX)
      set(source "${embed_dir}/${ARG_NAME}.cc")
    endif()
    # clang-cl and the like take the flags of MSVC, and no GNU asm.
    if(CMAKE_${language}_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$"
       AND NOT CMAKE_${language}_SIMULATE_ID STREQUAL "MSVC")
      set(form inline-asm)
    endif()
  endif()
  file(GENERATE OUTPUT "${embed_dir}/${ARG_NAME}.h" CONTENT
"/* The bytes of ${ARG_SHOWN}, made by marvek_add_resources. */
#ifndef ${ARG_NAME}_H
#define ${ARG_NAME}_H
#include <stddef.h>
#ifdef __cplusplus
extern \"C\" {
#endif
extern const unsigned char ${ARG_NAME}[];
extern const size_t ${ARG_NAME}_size;
#ifdef __cplusplus
}
#endif
#endif
")
  if(NOT form STREQUAL "array")
    # The source only names the file: the object depends on its bytes as
    # well, whatever the build tool makes of a source written again with
    # the same text.
    set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${ARG_OUTPUT}")
  endif()
  # marvek-res looks at the file (and reads it for an array): it comes first.
  add_custom_command(OUTPUT "${source}"
    COMMAND "${ARG_TOOL}" embed "${ARG_OUTPUT}" ${ARG_NAME} -o "${source}" --form ${form}
    DEPENDS "${ARG_OUTPUT}" "${ARG_TOOL}"
    COMMENT "marvek-res: ${ARG_NAME} from ${ARG_OUTPUT} (${form})"
    VERBATIM)
  # OUTPUT among the sources (compiled by nothing) brings its custom
  # command into the library's build, ahead of the object.
  add_library(${ARG_TARGET} STATIC "${source}" "${ARG_OUTPUT}")
  target_include_directories(${ARG_TARGET} PUBLIC "${embed_dir}")
endfunction()
