# SPDX-License-Identifier: MIT
# marvek-res under --strict for marvek_add_resources, run as
#   cmake -DTARGET=name -P MarvekStrictBuild.cmake -- MARVEK-RES ARGUMENTS...
# marvek-res's messages are passed on to the build's output as they are;
# when its warnings about the texts end the run, the build stops with a
# line that names the way out in the function's own words (ALLOW_WARNINGS),
# which marvek-res itself cannot know.
set(command "")
set(taking OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(at RANGE 1 ${last})
  if(taking)
    list(APPEND command "${CMAKE_ARGV${at}}")
  elseif(CMAKE_ARGV${at} STREQUAL "--")
    set(taking ON)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE result ERROR_VARIABLE messages)
if(NOT messages STREQUAL "")
  string(REGEX REPLACE "\n$" "" messages "${messages}")
  message(NOTICE "${messages}")
endif()
if(result STREQUAL "0")
  return()
endif()
if(messages MATCHES "not written: under --strict")
  message(FATAL_ERROR "marvek_add_resources(${TARGET}): the warnings above fail the build. Mend the texts, "
    "or give marvek_add_resources ALLOW_WARNINGS to store them as warned.")
endif()
message(FATAL_ERROR "marvek_add_resources(${TARGET}): marvek-res ended with ${result}.")
