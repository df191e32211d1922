# SPDX-License-Identifier: MIT
# Run by cpack on the tree it is about to pack (CPACK_PRE_BUILD_SCRIPTS):
# what a Debian package holds beyond an install into a prefix, where the
# man pages stay as they are so that `man -l` reads them from the tree.
# The man pages and the changelog are compressed as Debian keeps them, with
# no name or time in the header, so the same sources pack the same bytes.
file(GLOB_RECURSE marvek_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
set(marvek_pages "")
foreach(path IN LISTS marvek_staged)
  if(path MATCHES "/man1/[^/]+\\.1$")
    list(APPEND marvek_pages "${path}")
  elseif(path MATCHES "/doc/marvek$" AND IS_DIRECTORY "${path}")
    configure_file("${CPACK_MARVEK_DEBIAN_CHANGELOG}" "${path}/changelog" COPYONLY)
    list(APPEND marvek_pages "${path}/changelog")
  endif()
endforeach()
foreach(file IN LISTS marvek_pages)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
