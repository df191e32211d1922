# marvek_add_resources(TARGET name OUTPUT file.res ITEMS text:Key ...)
#
# Compiles each text into the resource file OUTPUT under its key, running
# marvek once per item. Each item has its own command that depends only on
# its text (and on marvek), so a changed text recompiles only its item: the
# item is replaced in place, as marvek does. The item commands are ordered
# one behind the other by target-level dependencies, which order without
# forcing a rebuild: however many jobs a build runs, no two marvek runs
# write the file at once, and the items are stored in the order given, so a
# parallel build makes the same bytes as a serial one.
#
# Each text is copied to a short name ending in .txt in a private folder,
# so that marvek takes it as given whatever its own name (a name without an
# extension would get .TXT added); the file is built there as out.res, since
# marvek writes a resource file only to a name ending in .res, and copied to
# OUTPUT after each item. A relative OUTPUT is taken in the current binary folder,
# a relative text in the current source folder. MARVEK_EXECUTABLE names the
# marvek to run (the package sets it to the installed one).
#
# The texts are read as marvek reads them: a line ends at CR (CR LF, as DOS
# and Windows write it), and an LF alone is a byte of the line, so a text
# written on Linux becomes one long line; convert it first (unix2dos, or
# sed 's/$/\r/'). A line keeps its first 255 bytes. marvek warns of both in
# the build's output.
function(marvek_add_resources)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;OUTPUT" "ITEMS")
  if(NOT ARG_TARGET OR NOT ARG_OUTPUT OR NOT ARG_ITEMS)
    message(FATAL_ERROR "marvek_add_resources: TARGET, OUTPUT and ITEMS are all needed")
  endif()
  if(NOT MARVEK_EXECUTABLE)
    message(FATAL_ERROR "marvek_add_resources: MARVEK_EXECUTABLE is not set")
  endif()
  get_filename_component(output "${ARG_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.marvek")
  # Items are replaced in place, so a file built from another list of items
  # (one removed, or their order changed) would keep what it no longer
  # should: when the list changes, the file is built afresh.
  set(signature "${MARVEK_EXECUTABLE};${output};${ARG_ITEMS}")
  if(EXISTS "${work}/items.list")
    file(READ "${work}/items.list" previous_signature)
    if(NOT previous_signature STREQUAL signature)
      file(REMOVE_RECURSE "${work}")
      file(REMOVE "${output}")
    endif()
  endif()
  file(MAKE_DIRECTORY "${work}")
  file(WRITE "${work}/items.list" "${signature}")
  set(number 0)
  set(previous "")
  set(item_targets "")
  foreach(item IN LISTS ARG_ITEMS)
    string(FIND "${item}" ":" colon REVERSE)
    if(colon LESS 1)
      message(FATAL_ERROR "marvek_add_resources: item '${item}' is not text:Key")
    endif()
    string(SUBSTRING "${item}" 0 ${colon} text)
    math(EXPR key_start "${colon} + 1")
    string(SUBSTRING "${item}" ${key_start} -1 key)
    if(key STREQUAL "")
      message(FATAL_ERROR "marvek_add_resources: item '${item}' has no key")
    endif()
    get_filename_component(text "${text}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    math(EXPR number "${number} + 1")
    set(short "t${number}.txt")
    set(stamp "${work}/t${number}.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -E copy "${text}" "${short}"
      COMMAND "${MARVEK_EXECUTABLE}" "${short}" out.res "${key}"
      COMMAND ${CMAKE_COMMAND} -E copy out.res "${output}"
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS "${text}" "${MARVEK_EXECUTABLE}"
      WORKING_DIRECTORY "${work}"
      COMMENT "marvek: ${key} from ${text}"
      VERBATIM)
    add_custom_target(${ARG_TARGET}_item${number} DEPENDS "${stamp}")
    if(previous)
      add_dependencies(${ARG_TARGET}_item${number} ${previous})
    endif()
    set(previous ${ARG_TARGET}_item${number})
    list(APPEND item_targets ${previous})
  endforeach()
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${item_targets})
endfunction()
