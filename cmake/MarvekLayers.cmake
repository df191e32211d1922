# SPDX-License-Identifier: MIT
# Each folder under src/ is one layer and one library. A layer sees only its
# own headers and those of the layers below it: its include path is a folder
# of links to exactly those folders, so an include that runs up the layers
# does not compile.
#
#   marvek_layer(<folder> [OBJECTS] SOURCES <files...> BELOW <folders...>)
#
# makes the static library marvek_<folder>, linked to the libraries of the
# folders BELOW (which must already be defined) and nothing else. With
# OBJECTS the sources are compiled once into the object library
# marvek_<folder>_objects (position-independent), of which the static
# library is made, for another library to be made of them too.
function(marvek_layer folder)
  cmake_parse_arguments(LAYER "OBJECTS" "" "SOURCES;BELOW" ${ARGN})
  set(visible ${PROJECT_BINARY_DIR}/layers/${folder})
  file(REMOVE_RECURSE ${visible})
  file(MAKE_DIRECTORY ${visible})
  foreach(seen ${folder} ${LAYER_BELOW})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${visible}/${seen} SYMBOLIC)
  endforeach()
  list(TRANSFORM LAYER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/${folder}/)
  if(LAYER_OBJECTS)
    add_library(marvek_${folder}_objects OBJECT ${LAYER_SOURCES})
    target_include_directories(marvek_${folder}_objects PUBLIC ${visible} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(marvek_${folder}_objects PRIVATE ${MARVEK_LIBRARY_WARNINGS})
    set_target_properties(marvek_${folder}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(marvek_${folder} STATIC $<TARGET_OBJECTS:marvek_${folder}_objects>)
  else()
    add_library(marvek_${folder} STATIC ${LAYER_SOURCES})
    target_compile_options(marvek_${folder} PRIVATE ${MARVEK_LIBRARY_WARNINGS})
  endif()
  target_include_directories(marvek_${folder} PUBLIC ${visible} ${PROJECT_BINARY_DIR}/generated)
  foreach(below ${LAYER_BELOW})
    target_link_libraries(marvek_${folder} PUBLIC marvek_${below})
  endforeach()
endfunction()

# marvek_layer_reads(<folder>): the layer decodes files through the reading
# library (src/reader): it sees that folder's headers and links its static
# form, which ends no process and keeps no state.
function(marvek_layer_reads folder)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/reader ${PROJECT_BINARY_DIR}/layers/${folder}/reader SYMBOLIC)
  target_link_libraries(marvek_${folder} PUBLIC marvek_reader_static)
endfunction()
