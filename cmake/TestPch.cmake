# The compile set-up every GoogleTest program shares (vorn_module_tests calls
# vorn_test_compile for each). GoogleTest's headers cost several times a
# code file to parse, so they are compiled once per build folder into a
# precompiled header (cmake/TestPch.h) that every test object takes in first.
# VORN_TEST_OPT may lower the test files' own optimisation (at -O2 the code
# GoogleTest's assertions expand to takes most of a test object's time); it is
# empty by default. The libraries under test keep the build's
# own flags.
#
#   VORN_TEST_PCH      the shared precompiled header (OFF by default: with it,
#                      g++ 12 warns falsely with -Warray-bounds inside
#                      std::string in six tests; never in fuzz builds, which
#                      build no GoogleTest program)
#   VORN_TEST_OPT      the optimisation flag of the test files in optimised
#                      builds (empty, the default, keeps the build type's own)
#
# With ccache, objects compiled against the header are cached only when
# CCACHE_SLOPPINESS holds pch_defines and time_macros (the Makefile sets it).

option(VORN_TEST_PCH "Compile GoogleTest's headers once into a shared precompiled header" OFF)
set(VORN_TEST_OPT "" CACHE STRING "Optimisation of the test files in optimised builds (empty: the build's own)")

# The flags that go with the test files' optimisation: none in a Debug build,
# which already compiles everything at -O0.
function(vorn_test_opt_flags out)
  set(flags "")
  if(VORN_TEST_OPT AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(flags ${VORN_TEST_OPT})
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The one target that compiles the header: an object library of one empty
# file, with the flags of the test programs (their -fPIE rather than a
# library's -fPIC, GoogleTest's definitions), so that every test program may
# reuse its header. Made on first use.
function(vorn_test_pch_target)
  if(TARGET vorn_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/vorn_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "/* Compiles the tests' shared precompiled header (cmake/TestPch.h). */\n")
  endif()
  add_library(vorn_test_pch OBJECT ${source})
  set_target_properties(vorn_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    target_compile_options(vorn_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  vorn_test_opt_flags(opt)
  target_compile_options(vorn_test_pch PRIVATE ${opt})
  target_link_libraries(vorn_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(vorn_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestPch.h)
endfunction()

# vorn_test_compile(TARGET): the shared compile set-up of the GoogleTest
# program TARGET (made with add_executable).
function(vorn_test_compile target)
  vorn_test_opt_flags(opt)
  target_compile_options(${target} PRIVATE ${opt})
  if(VORN_TEST_PCH AND NOT VORN_FUZZ)
    vorn_test_pch_target()
    target_precompile_headers(${target} REUSE_FROM vorn_test_pch)
  endif()
endfunction()
