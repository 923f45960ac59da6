cmake_minimum_required(VERSION 3.25)
#
# cmake -DFOLDER=<the layer's folder> -DINCLUDES=<include folders, |-separated>
#       -DROOTS=<folder of the include roots> -DTREE=<source tree>
#       [-DBINARY=<build tree>] [-DRECURSE=ON] [-DSTAMP=<file>] -P CheckLayerIncludes.cmake
#
# Fails when a file of the layer includes a file of the source tree outside
# the layer, the layers below it and the families it names. Each include,
# quoted or angled, is looked up as the compiler does: a quoted one first
# beside the including file, then both in INCLUDES, the target's include
# folders in order. What the layer may reach are its own folder and the
# folders that the include roots among INCLUDES (those under ROOTS, each a
# link to one folder) stand for: the roots of exactly the libraries it links.
# A file found through any other include folder of the tree (the repository
# root, a family's folder) passes only when it lies in one of those folders.
# An include found nowhere is the compiler's to report, unless it names a
# file of the tree from the tree's root or from the family folder of the
# layer or of a layer it links ("vopa-rpt/mux/mux_frame.h" or
# "mux/mux_frame.h" from vopa-rpt/net, "encoder/encoder.h" from the X11
# context): that fails here, by name. Files outside the tree and in the build tree
# (system and library headers, generated files) are not looked at.
foreach(required FOLDER TREE ROOTS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CheckLayerIncludes.cmake needs -D${required}=...")
  endif()
endforeach()
file(REAL_PATH "${FOLDER}" folder)
file(REAL_PATH "${TREE}" tree)
string(REPLACE "|" ";" includes "${INCLUDES}")

# The folders the layer may reach: its own and those of its include roots.
set(allowed "${folder}")
foreach(dir IN LISTS includes)
  string(FIND "${dir}/" "${ROOTS}/" at)
  if(NOT at EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
    continue()
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
      file(REAL_PATH "${entry}" target)
      list(APPEND allowed "${target}")
    endif()
  endforeach()
endforeach()

# The family folders of those: where a layer's spelling of a neighbour
# ("mux/mux_frame.h") would find it.
set(families "")
foreach(f IN LISTS allowed)
  get_filename_component(parent "${f}" DIRECTORY)
  list(APPEND families "${parent}")
endforeach()
list(REMOVE_DUPLICATES families)

# Whether path lies in one of the folders of the list named by folders_var.
function(lies_in path folders_var result)
  foreach(f IN LISTS ${folders_var})
    string(FIND "${path}" "${f}/" at)
    if(at EQUAL 0)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

set(outside_tree "")
if(BINARY)
  file(REAL_PATH "${BINARY}" binary)
  list(APPEND outside_tree "${binary}")
endif()

if(RECURSE)
  file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
else()
  file(GLOB files "${folder}/*.h" "${folder}/*.cpp")
endif()
set(outside "")
foreach(file IN LISTS files)
  get_filename_component(here "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^\">]*)[\">].*" "\\1;\\2" parsed "${line}")
    list(GET parsed 0 quote)
    list(GET parsed 1 header)
    set(candidates "")
    if(quote STREQUAL "\"")
      list(APPEND candidates "${here}")
    endif()
    list(APPEND candidates ${includes})
    set(found "")
    foreach(dir IN LISTS candidates)
      if(EXISTS "${dir}/${header}" AND NOT IS_DIRECTORY "${dir}/${header}")
        file(REAL_PATH "${dir}/${header}" found)
        break()
      endif()
    endforeach()
    if(NOT found)
      # Spellings that reach the tree only through a root the target no
      # longer has.
      foreach(dir IN ITEMS "${tree}" ${families})
        if(EXISTS "${dir}/${header}" AND NOT IS_DIRECTORY "${dir}/${header}")
          file(REAL_PATH "${dir}/${header}" found)
          break()
        endif()
      endforeach()
      if(NOT found)
        continue()
      endif()
    endif()
    string(FIND "${found}" "${tree}/" in_tree)
    lies_in("${found}" outside_tree generated)
    lies_in("${found}" allowed reachable)
    if(in_tree EQUAL 0 AND NOT generated AND NOT reachable)
      file(RELATIVE_PATH shown "${tree}" "${file}")
      file(RELATIVE_PATH target "${tree}" "${found}")
      if(quote STREQUAL "<")
        set(spelled "<${header}>")
      else()
        set(spelled "\"${header}\"")
      endif()
      string(APPEND outside "\n  ${shown} includes ${spelled} (${target})")
    endif()
  endforeach()
endforeach()
if(outside)
  file(RELATIVE_PATH shown "${tree}" "${folder}")
  message(FATAL_ERROR "${shown} may include only itself, the layers below it and the families it names:${outside}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
