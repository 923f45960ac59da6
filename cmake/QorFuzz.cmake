# Fuzz targets: every tests/**/<name>_fuzzer.cpp defines LLVMFuzzerTestOneInput
# and keeps its seed inputs in corpus/<name>/ beside it.
#
# Every tree builds <name>_fuzz_replay, which runs the seed corpus through the
# target once (ctest fuzz_replay.<name>), so the seeds and every crash input
# kept there stay checked without libFuzzer. A tree configured with
# VOPA_FUZZ=ON and clang builds <name>_fuzzer, the real libFuzzer program,
# with the whole tree instrumented for coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer; `--target fuzzers` builds just those.

option(VOPA_FUZZ "Build the fuzz targets as libFuzzer programs (clang only)" OFF)

if(VOPA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOPA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(VOPA_SANITIZE)
    message(FATAL_ERROR "VOPA_FUZZ brings its own sanitizers; leave VOPA_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# One program per target; a function, so its variables stay out of the tree.
function(qor_add_fuzz_targets)
  file(GLOB_RECURSE targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_fuzzer.cpp)
  set(support ${CMAKE_SOURCE_DIR}/tests/support/fuzz)
  file(GLOB support_sources CONFIGURE_DEPENDS ${support}/*.cpp)
  list(FILTER support_sources EXCLUDE REGEX "/replay_main\\.cpp$")
  add_library(qor_fuzz_support STATIC EXCLUDE_FROM_ALL ${support_sources})
  target_include_directories(qor_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  # Shared test helpers spelled from the tree's root ("tests/tools/relay/...").
  qor_include_root(qor_fuzz_support ${CMAKE_SOURCE_DIR}/tests tests)
  target_link_libraries(qor_fuzz_support PUBLIC vopa_rpt qor_tesna_common builtin_chat qortesna_relay_core jorm_codec)

  set(manifest "")
  if(VOPA_FUZZ)
    add_custom_target(fuzzers)
  endif()
  qor_test_environment(env)

  foreach(source IN LISTS targets)
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "_fuzzer$" "" name ${name})
    get_filename_component(folder ${source} DIRECTORY)
    set(corpus ${folder}/corpus/${name})
    if(TARGET ${name}_fuzzer OR TARGET ${name}_fuzz_replay)
      message(FATAL_ERROR "two fuzz targets named ${name}: ${source}")
    endif()
    if(VOPA_FUZZ)
      add_executable(${name}_fuzzer EXCLUDE_FROM_ALL ${source})
      target_link_libraries(${name}_fuzzer PRIVATE qor_fuzz_support)
      target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
      add_dependencies(fuzzers ${name}_fuzzer)
      list(APPEND manifest "${name}\t$<TARGET_FILE:${name}_fuzzer>\t${corpus}\n")
    else()
      add_executable(${name}_fuzz_replay ${source} ${support}/replay_main.cpp)
      target_link_libraries(${name}_fuzz_replay PRIVATE qor_fuzz_support)
      add_test(NAME fuzz_replay.${name} COMMAND ${name}_fuzz_replay ${corpus})
      set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
  endforeach()
  if(VOPA_FUZZ)
    # name, program and seed folder of each target, one a line, for tools/test.
    string(JOIN "" manifest ${manifest})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.list CONTENT "${manifest}")
  endif()
endfunction()

qor_add_fuzz_targets()
