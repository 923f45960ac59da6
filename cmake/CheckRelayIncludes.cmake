cmake_minimum_required(VERSION 3.25)
#
# cmake -DFOLDER=<folder of the relay's sources> [-DSTAMP=<file>] -P CheckRelayIncludes.cmake
#
# The relay stand-in speaks the tunnels' wire forms with codecs of its own,
# so that a fault shared by client and relay cannot hide. Fails when one of
# its files includes anything of the client's code beyond the pure pieces
# base/, netbuf/ and packet/, anything of tests/, or GoogleTest; names every
# such file and header. Headers in angle brackets are system and library
# headers (mbed TLS); quoted ones must be the relay's own or the pure pieces.
get_filename_component(FOLDER "${FOLDER}" ABSOLUTE)
file(GLOB files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
if(NOT files)
  message(FATAL_ERROR "no relay sources in ${FOLDER}")
endif()
set(foreign "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*" "\\1\\2" header "${line}")
    string(SUBSTRING "${header}" 0 1 quote)
    string(SUBSTRING "${header}" 1 -1 header)
    if(quote STREQUAL "\"")
      set(allowed "^(tools/relay|base|netbuf|packet)/[^/]+$")
    else()
      set(allowed "^[^\"]")
      if(header MATCHES "^(gtest|gmock)/")
        set(allowed "^$")
      endif()
    endif()
    if(NOT header MATCHES "${allowed}")
      file(RELATIVE_PATH shown "${FOLDER}" "${file}")
      string(APPEND foreign "\n  ${shown} includes ${header}")
    endif()
  endforeach()
endforeach()
if(foreign)
  message(FATAL_ERROR "the relay may include only its own headers and base/, netbuf/, packet/:${foreign}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
