# Helpers shared by every folder: module libraries, loadable plug-ins, tests
# and benchmarks.

include(GoogleTest)

# qor_add_plugin_library(<target> SOURCES ... ENTRY_POINTS sym... LIBRARIES ...)
#
# A loadable library that carries its own copy of the runtime. Only the entry
# points are exported; the static runtime inside stays local (--exclude-libs)
# and binds to itself (-Bsymbolic), so the host's copy can never interpose.
function(qor_add_plugin_library target)
  cmake_parse_arguments(P "" "" "SOURCES;ENTRY_POINTS;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN P_ENTRY_POINTS "; " exported)
  file(WRITE ${script} "{\n  global: ${exported};\n  local: *;\n};\n")
  target_link_libraries(${target} PRIVATE ${P_LIBRARIES})
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--version-script=${script})
  if(NOT VOPA_SANITIZE)
    # Nothing may stay unresolved for the host to fill in.
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "lib" LINK_DEPENDS ${script})
endfunction()

# qor_add_test_suite(<target> SOURCES ... LIBRARIES ... [LABELS ...])
#
# One GoogleTest program; CTest runs every test case in a process of its own,
# so each case starts with a fresh runtime. The labels go to every case
# ("tsan": the case also runs in the ThreadSanitizer tree).
function(qor_add_test_suite target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBRARIES} GTest::gmock GTest::gtest)
  set(env "")
  if(VOPA_SANITIZE)
    set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "${env}" LABELS "${T_LABELS}")
endfunction()
