# qor_include_root(<target> <folder> <spelling>)
#
# Gives the target an include root that holds only <folder>, reached as
# <spelling> ("net/", "platform/", "tools/relay/"): a folder of the build
# tree with one link in it, so that no neighbour of <folder> can be reached
# through it. Public for a compiled library, for its users; an interface
# library's users get it alone.
function(qor_include_root target folder spelling)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  get_filename_component(parent ${root}/${spelling} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${spelling} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# qor_check_includes(<target> <folder> [RECURSE])
#
# Every build checks the includes of the files in <folder> (and below it,
# with RECURSE), quoted and angled alike, against the target's include
# folders: a file of the tree outside the folder and the folders of the
# libraries the target links fails the build (cmake/CheckLayerIncludes.cmake).
# The check is part of every build, also for a header-only library that
# nothing compiles yet.
function(qor_check_includes target folder)
  cmake_parse_arguments(C "RECURSE" "" "" ${ARGN})
  if(C_RECURSE)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  else()
    file(GLOB files CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(property INTERFACE_INCLUDE_DIRECTORIES)
  else()
    set(property INCLUDE_DIRECTORIES)
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_includes/${target}.checked)
  set(script ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder}
            "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},${property}>,|>"
            -DROOTS=${PROJECT_BINARY_DIR}/include_roots -DTREE=${PROJECT_SOURCE_DIR}
            -DBINARY=${PROJECT_BINARY_DIR} -DRECURSE=${C_RECURSE} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_includes ALL DEPENDS ${stamp})
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()

# qor_layer(<family> <folder> [LAYERS <layers below>...] [LIBRARIES <other libraries>...])
#
# One layer: the folder <folder> of the current source folder, built as the
# library <family>_<folder> (a hyphen becomes an underscore), or as an
# interface library while the folder holds only headers. LAYERS name layers of
# the same family below it, LIBRARIES the libraries of other families (or
# outside the tree) it stands on. Its include root holds only its folder, so
# its users reach it as "<folder>/..." and nothing beside it; every build
# checks that its files include nothing of the tree but its own folder and
# those of the libraries it links (qor_check_includes).
function(qor_layer family name)
  cmake_parse_arguments(L "" "" "LAYERS;LIBRARIES" ${ARGN})
  string(MAKE_C_IDENTIFIER "${family}_${name}" target)
  file(GLOB sources CONFIGURE_DEPENDS ${name}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${name}/*.h)
  if(sources)
    set(scope PUBLIC)
    add_library(${target} STATIC ${sources} ${headers})
  else()
    set(scope INTERFACE)
    add_library(${target} INTERFACE ${headers})
  endif()
  qor_include_root(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name} ${name})
  foreach(layer IN LISTS L_LAYERS)
    string(MAKE_C_IDENTIFIER "${family}_${layer}" below)
    target_link_libraries(${target} ${scope} ${below})
  endforeach()
  target_link_libraries(${target} ${scope} ${L_LIBRARIES})
  set_property(GLOBAL APPEND PROPERTY QOR_LAYERS_${family} ${target})
  qor_check_includes(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name})
endfunction()
