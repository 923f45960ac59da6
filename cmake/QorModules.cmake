# Helpers shared by every folder: module libraries, loadable plug-ins, tests
# and benchmarks.

include(GoogleTest)

# qor_add_plugin_library(<target> [ALLOW_UNDEFINED] SOURCES ... ENTRY_POINTS sym...
#                        LIBRARIES ...)
#
# A loadable library that carries its own copy of the runtime. Only the entry
# points are exported; the static runtime inside stays local (--exclude-libs)
# and binds to itself (-Bsymbolic), so the host's copy can never interpose.
# ALLOW_UNDEFINED leaves out -z defs, only for a test library that must fail
# to load.
function(qor_add_plugin_library target)
  cmake_parse_arguments(P "ALLOW_UNDEFINED" "" "SOURCES;ENTRY_POINTS;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN P_ENTRY_POINTS "; " exported)
  file(WRITE ${script} "{\n  global: ${exported};\n  local: *;\n};\n")
  target_link_libraries(${target} PRIVATE ${P_LIBRARIES})
  target_link_options(${target} PRIVATE
    -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--version-script=${script})
  if(NOT VOPA_SANITIZE AND NOT P_ALLOW_UNDEFINED)
    # Nothing may stay unresolved for the host to fill in.
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "lib" LINK_DEPENDS ${script})
endfunction()

include(QorOpenssl)

# qor_test_environment(<variable>)
#
# The environment, as a list of NAME=value, under which a test of this tree
# and every program the build runs from it run: the options of the sanitizers
# the tree is built with, the project's own OpenSSL configuration for any
# openssl command they start, and /tmp as the temporary folder. A machine's
# TMPDIR can be long enough that the local sockets the tests make below it
# no longer fit a socket address (108 bytes).
function(qor_test_environment variable)
  set(env "OPENSSL_CONF=${QOR_OPENSSL_CONF}" "TMPDIR=/tmp")
  if(VOPA_SANITIZE MATCHES "address")
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1")
  endif()
  if(VOPA_SANITIZE MATCHES "undefined")
    list(APPEND env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(VOPA_SANITIZE MATCHES "thread")
    # Each case is a process of its own, so the sanitizer's default second
    # of waiting at exit for late threads is cut short.
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=50")
  endif()
  set(${variable} "${env}" PARENT_SCOPE)
endfunction()

# qor_add_test_suite(<target> SOURCES ... LIBRARIES ... [LABELS label...])
#
# One GoogleTest program; CTest runs every test case in a process of its own,
# so each case starts with a fresh runtime. LABELS go on every case of the
# program, and the build target <label>_tests builds every program carrying
# that label, so a tree can build and run just one group (ctest -L <label>).
function(qor_add_test_suite target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBRARIES} GTest::gmock GTest::gtest)
  qor_test_environment(env)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  # The properties go on the discovered cases from a script of their own that
  # CTest reads after the discovery: gtest_discover_tests' PROPERTIES splits
  # every list-valued property into separate arguments.
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${properties}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    LABELS [==[${T_LABELS}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${target})
  endforeach()
endfunction()

# qor_add_layer_tests(<family> LIBRARIES ... [TSAN folder...])
#
# One test program per folder of the current source folder that holds
# *_test.cpp files: <family>_<folder>_tests, linked with LIBRARIES and the
# tests' support, each case in a process that has started the runtime as the
# host. Folders listed in TSAN also run in the ThreadSanitizer tree. Sets
# <variable named by RESULT> to the programs made, for per-folder additions.
function(qor_add_layer_tests family)
  cmake_parse_arguments(T "" "RESULT" "LIBRARIES;TSAN" ${ARGN})
  set(made "")
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(folder IN LISTS folders)
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
    if(NOT sources)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${family}_${folder}_tests" target)
    set(labels "")
    if(folder IN_LIST T_TSAN)
      set(labels tsan)
    endif()
    qor_add_test_suite(${target} SOURCES $<TARGET_OBJECTS:vopa_rpt_test_main> ${sources}
                       LIBRARIES ${T_LIBRARIES} qor_test_support LABELS ${labels})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/vopa-rpt)
    target_compile_definitions(${target} PRIVATE QOR_TESTS_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND made ${folder})
  endforeach()
  if(T_RESULT)
    set(${T_RESULT} ${made} PARENT_SCOPE)
  endif()
endfunction()
