# qor_layer(<family> <folder> [LAYERS <layers below>...] [LIBRARIES <other libraries>...])
#
# One layer: the folder <folder> of the current source folder, built as the
# library <family>_<folder> (a hyphen becomes an underscore), or as an
# interface library while the folder holds only headers. LAYERS name layers of
# the same family below it. Every build checks the layer's includes: a header
# of a layer of the family that is not below it (directly or through the
# layers below) fails the build.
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
  target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
  set(allowed "")
  foreach(layer IN LISTS L_LAYERS)
    string(MAKE_C_IDENTIFIER "${family}_${layer}" below)
    target_link_libraries(${target} ${scope} ${below})
    get_property(below_allowed GLOBAL PROPERTY QOR_LAYER_BELOW_${family}_${layer})
    list(APPEND allowed ${layer} ${below_allowed})
  endforeach()
  target_link_libraries(${target} ${scope} ${L_LIBRARIES})
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY QOR_LAYER_BELOW_${family}_${name} ${allowed})
  set_property(GLOBAL APPEND PROPERTY QOR_LAYERS_${family} ${target})

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/layer_includes/${name}.checked)
  set(script ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
  list(JOIN allowed "," allowed_arg)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR} -DLAYER=${name}
            -DALLOWED=${allowed_arg} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${sources} ${headers} ${script}
    COMMENT "Checking the includes of layer ${name}" VERBATIM)
  # Part of every build, also for a header-only layer that nothing compiles yet.
  add_custom_target(${target}_includes ALL DEPENDS ${stamp})
  if(sources)
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()
