# SPDX-License-Identifier: MIT
# Builds one probe and checks that it compiles (EXPECT success) or that it
# fails with a message matching REASON.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "success")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the sound uses did not compile:\n${output}")
  endif()
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} compiled: the misuse is not refused")
  endif()
  if(NOT output MATCHES "error:[^\n]*(${REASON})")
    message(FATAL_ERROR "${TARGET} failed for another reason:\n${output}")
  endif()
endif()
