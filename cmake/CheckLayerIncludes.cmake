cmake_minimum_required(VERSION 3.25)
#
# cmake -DROOT=<folder of the layers> -DLAYER=<name> -DALLOWED=<a,b,c> -DSTAMP=<file>
#       -P CheckLayerIncludes.cmake
#
# Fails when a file of the layer includes a header of another layer that is
# not below it. An include names its layer by its first path component
# ("net/tcp_transport.h"); components that are not folders of ROOT (system
# headers, platform/, translate/) are no layers and are left to the linker.
string(REPLACE "," ";" allowed "${ALLOWED}")
list(APPEND allowed "${LAYER}")
file(GLOB files "${ROOT}/${LAYER}/*.h" "${ROOT}/${LAYER}/*.cpp")
set(upward "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" layer "${line}")
    if(IS_DIRECTORY "${ROOT}/${layer}" AND NOT layer IN_LIST allowed)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      file(RELATIVE_PATH shown "${ROOT}" "${file}")
      string(APPEND upward "\n  ${shown} includes ${header}")
    endif()
  endforeach()
endforeach()
if(upward)
  list(REMOVE_ITEM allowed "${LAYER}")
  list(JOIN allowed ", " below)
  message(FATAL_ERROR "layer ${LAYER} may include only itself and ${below}:${upward}")
endif()
file(TOUCH "${STAMP}")
