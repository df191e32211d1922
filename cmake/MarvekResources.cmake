# SPDX-License-Identifier: MIT
# marvek_add_resources(TARGET name OUTPUT file.res
#                      ITEMS text1 Key1 [text2 Key2 ...]
#                      [LINE_ENDS ANY | CRLF] [ALLOW_WARNINGS]
#                      [QUIET | VERBOSE] [EMBED NAME])
# marvek_add_resources(TARGET name BEHIND program
#                      ITEMS text1 Key1 [text2 Key2 ...]
#                      [LINE_ENDS ANY | CRLF] [ALLOW_WARNINGS] [QUIET | VERBOSE])
#
# Compiles the texts into the resource file OUTPUT, each under the key
# behind it, in the order given (a key given twice: the later text wins).
# One run of `marvek-res build` makes the whole file, so OUTPUT always holds
# a clean build's bytes: exactly what running `marvek TEXT OUTPUT KEY` once
# per item, in turn, makes from a missing file.
#
# OUTPUT is the output of one custom command, which depends on every text,
# on the item list and on marvek-res itself: a changed, touched or removed
# text, another order of the items, a new marvek-res and a deleted OUTPUT all
# rebuild it, and other rules can depend on the file under Make and Ninja
# alike. The items are written by file(GENERATE) into the list file
# TARGET.marvek-items in the current binary folder, one "text TAB key" a
# line with the bytes that need it escaped, so keys with ":", blanks and
# bytes past ASCII reach marvek-res as they are (a CMake list cannot hold a
# ";" in a key). A relative OUTPUT is taken in the current binary folder, a
# relative text in the current source folder.
#
# The texts are read with `--line-ends any`: a line ends at CR, CR LF or an
# LF alone, so a text written on Linux becomes its lines. A CR LF text gives
# the same bytes as marvek reading it. A line keeps its first 255 bytes.
#
# A warning about the texts (a cut line, an LF alone under LINE_ENDS CRLF, a
# Ctrl-Z before the end, a key given twice) fails the build
# (`marvek-res build --strict`), and OUTPUT stays as it was, with a line
# that names ALLOW_WARNINGS.
#
#   LINE_ENDS ANY   the default: an LF alone ends a line too.
#   LINE_ENDS CRLF  (or CR) the texts are read as marvek reads them: only CR
#                   and CR LF end a line, and an LF alone is a byte of the
#                   line, which is warned of.
#   ALLOW_WARNINGS  the warnings are shown in the build's output and the
#                   texts stored as warned, as marvek stores them; the build
#                   passes.
#   QUIET          the default: marvek-res writes nothing but problems into
#                  the build log.
#   VERBOSE        marvek-res shows its progress when the build runs on a
#                  terminal.
#   EMBED NAME     TARGET is also a static library holding OUTPUT's bytes as
#                      extern const unsigned char NAME[];
#                      extern const size_t NAME_size;
#                  declared in the generated NAME.h on its include path, so a
#                  program links TARGET and opens its texts with
#                  marvek_open_memory: no file to ship. The bytes come
#                  through .incbin of an assembler source where the compiler
#                  takes one (gcc, clang), so a file of any size builds in a
#                  moment; see MarvekEmbed.cmake. Without EMBED, TARGET
#                  is a target that is built by default and makes OUTPUT.
#
#   BEHIND PROGRAM instead of OUTPUT: the texts go behind the executable (or
#                  shared library) target PROGRAM, made before in the same
#                  folder, in one build step right after its link
#                  (`marvek-res build` on the linked file, which keeps the
#                  image byte for byte and its mode), so the build gives one
#                  file that opens its texts with marvek_open_self. The
#                  texts, the item list and an installed marvek-res are
#                  inputs of the link (LINK_DEPENDS, which Make and Ninja
#                  honour): a change to one links PROGRAM again. TARGET is
#                  a target that builds PROGRAM. A store that fails
#                  (warnings without ALLOW_WARNINGS) fails the link step:
#                  Make removes PROGRAM, Ninja runs the step again on the
#                  next build. Run strip or objcopy on the program before
#                  this step, never after: they drop the bytes behind the
#                  image.
#
# marvek-res is the one the package installed, or, when marvek is part of
# the build through add_subdirectory, the marvek-res target of that build;
# the cache variable MARVEK_RES_EXECUTABLE names another one, and wins over
# both. A cross build names one that runs on the build host, since the
# marvek-res built for the target, or installed in its sysroot, cannot run
# there:
#   cmake -DCMAKE_TOOLCHAIN_FILE=arm.cmake -DMARVEK_RES_EXECUTABLE=/usr/bin/marvek-res ...
# The resource files and the embedded sources do not depend on the
# machine: the host's marvek-res writes the same bytes.
if(NOT DEFINED MARVEK_RES_EXECUTABLE)
  set(MARVEK_RES_EXECUTABLE "" CACHE FILEPATH
    "The marvek-res that marvek_add_resources runs (in a cross build, one that runs on the build host)")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/MarvekEmbed.cmake")

function(marvek_add_resources)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "QUIET;VERBOSE;ALLOW_WARNINGS" "TARGET;OUTPUT;LINE_ENDS;EMBED;BEHIND"
    "ITEMS")
  if(NOT ARG_TARGET OR NOT (ARG_OUTPUT OR ARG_BEHIND) OR NOT ARG_ITEMS)
    message(FATAL_ERROR "marvek_add_resources: TARGET, OUTPUT and ITEMS are all needed")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "marvek_add_resources: unknown arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH ARG_ITEMS words)
  math(EXPR odd "${words} % 2")
  if(odd)
    message(FATAL_ERROR "marvek_add_resources: ITEMS are pairs of a text and its key; "
      "${words} words cannot be pairs")
  endif()
  set(line_ends --line-ends any)
  if(ARG_LINE_ENDS)
    string(TOUPPER "${ARG_LINE_ENDS}" ends)
    if(ends STREQUAL "CRLF" OR ends STREQUAL "CR")
      set(line_ends --line-ends cr)
    elseif(NOT ends STREQUAL "ANY")
      message(FATAL_ERROR "marvek_add_resources: LINE_ENDS is ANY, CRLF or CR, not '${ARG_LINE_ENDS}'")
    endif()
  endif()
  set(quiet --quiet)
  if(ARG_VERBOSE)
    set(quiet "")
  endif()
  if(MARVEK_RES_EXECUTABLE)
    set(res_tool "${MARVEK_RES_EXECUTABLE}")
  elseif(TARGET marvek-res)
    set(res_tool marvek-res)  # the target of this build; its file once built
  else()
    message(FATAL_ERROR "marvek_add_resources: MARVEK_RES_EXECUTABLE is not set and there is no "
      "marvek-res target (use find_package(marvek) or add_subdirectory of marvek)")
  endif()

  if(ARG_QUIET AND ARG_VERBOSE)
    message(FATAL_ERROR "marvek_add_resources: QUIET or VERBOSE, not both")
  endif()
  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  # marvek-res writes the new file beside OUTPUT: its folder must be there.
  get_filename_component(output_dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.marvek-items")
  set(texts "")
  set(content "")
  math(EXPR last "${words} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR key_at "${at} + 1")
    list(GET ARG_ITEMS ${at} text)
    list(GET ARG_ITEMS ${key_at} key)
    get_filename_component(text "${text}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND texts "${text}")
    set(line "")
    foreach(field text key)
      set(value "${${field}}")
      # The escapes of the item list; "$" as \x24, so that file(GENERATE)
      # takes nothing in a name or a key for an expression of its own.
      string(REPLACE "\\" "\\\\" value "${value}")
      string(REPLACE "\t" "\\t" value "${value}")
      string(REPLACE "\n" "\\n" value "${value}")
      string(REPLACE "\r" "\\r" value "${value}")
      string(REPLACE "$" "\\x24" value "${value}")
      if(field STREQUAL "text")
        set(line "${value}\t")
      else()
        string(APPEND line "${value}\n")
      endif()
    endforeach()
    string(APPEND content "${line}")
  endforeach()
  # Written only when its contents change, so an unchanged list rebuilds
  # nothing, and a changed one (an item more or less, another order) does.
  file(GENERATE OUTPUT "${list_file}" CONTENT "${content}")

  list(LENGTH texts count)
  # The file marvek-res builds: OUTPUT, or the linked program (BEHIND).
  set(written "${output}")
  if(ARG_BEHIND)
    set(written "$<TARGET_FILE:${ARG_BEHIND}>")
  endif()
  set(items_word items)
  if(count EQUAL 1)
    set(items_word item)
  endif()
  if(ARG_ALLOW_WARNINGS)
    set(run "${res_tool}" build "${written}" ${line_ends} ${quiet} --items "${list_file}")
  else()
    # Through a script that names ALLOW_WARNINGS when the warnings stop it.
    if(TARGET "${res_tool}")
      set(res_file "$<TARGET_FILE:${res_tool}>")
    else()
      set(res_file "${res_tool}")
    endif()
    set(run "${CMAKE_COMMAND}" -DTARGET=${ARG_TARGET}
      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MarvekStrictBuild.cmake" --
      "${res_file}" build "${written}" ${line_ends} ${quiet} --strict --items "${list_file}")
  endif()

  # BEHIND: the part goes behind the linked program, as the step after its
  # link; each link writes the file anew, so each one is followed by it.
  if(ARG_BEHIND)
    if(ARG_OUTPUT OR ARG_EMBED)
      message(FATAL_ERROR "marvek_add_resources: BEHIND takes neither OUTPUT nor EMBED")
    endif()
    if(NOT TARGET ${ARG_BEHIND})
      message(FATAL_ERROR "marvek_add_resources: BEHIND names no target made before: '${ARG_BEHIND}'")
    endif()
    get_target_property(kind ${ARG_BEHIND} TYPE)
    if(NOT kind MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      message(FATAL_ERROR "marvek_add_resources: BEHIND needs a program or a shared library, and "
        "'${ARG_BEHIND}' is a ${kind}")
    endif()
    add_custom_command(TARGET ${ARG_BEHIND} POST_BUILD
      COMMAND ${run}
      COMMENT "marvek-res: ${count} ${items_word} behind ${ARG_BEHIND}"
      VERBATIM)
    set_property(TARGET ${ARG_BEHIND} APPEND PROPERTY LINK_DEPENDS ${texts} "${list_file}"
      "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MarvekStrictBuild.cmake")
    if(TARGET ${res_tool})
      add_dependencies(${ARG_BEHIND} ${res_tool})
    else()
      set_property(TARGET ${ARG_BEHIND} APPEND PROPERTY LINK_DEPENDS "${res_tool}")
    endif()
    add_custom_target(${ARG_TARGET})
    add_dependencies(${ARG_TARGET} ${ARG_BEHIND})
    return()
  endif()

  add_custom_command(OUTPUT "${output}"
    COMMAND ${run}
    DEPENDS ${texts} "${list_file}" "${res_tool}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MarvekStrictBuild.cmake"
    COMMENT "marvek-res: ${count} ${items_word} into ${output}"
    VERBATIM)

  if(NOT ARG_EMBED)
    add_custom_target(${ARG_TARGET} ALL DEPENDS "${output}")
    return()
  endif()
  if(NOT ARG_EMBED MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "marvek_add_resources: EMBED needs a C name, not '${ARG_EMBED}'")
  endif()
  _marvek_embed(TARGET ${ARG_TARGET} OUTPUT "${output}" NAME ${ARG_EMBED} TOOL "${res_tool}"
    SHOWN "${ARG_OUTPUT}")
endfunction()
