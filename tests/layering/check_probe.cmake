# SPDX-License-Identifier: MIT
# Builds one probe target and checks that it compiles, or that it fails for
# the one reason expected: the higher layer's header is not to be found.
if(NOT MISSING)
  set(MISSING collections/item_collection.h)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "success")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "a lower layer's header did not compile:\n${output}")
  endif()
else()
  if(result EQUAL 0)
    message(FATAL_ERROR "a higher layer's header compiled: the layering is not enforced")
  endif()
  # g++ says "No such file", clang "file not found".
  if(NOT output MATCHES "${MISSING}(: No such file|' file not found)")
    message(FATAL_ERROR "the probe failed for another reason:\n${output}")
  endif()
endif()
