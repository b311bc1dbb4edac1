# The compile and link set-up every GoogleTest program shares (vorn_module_tests
# calls vorn_test_compile for each). A test object used to cost many times a
# code object: GoogleTest's headers are parsed anew for each file, and the code
# its assertions expand to is optimised and described at -O2 -g. So:
#
#   - GoogleTest and the standard headers most tests use are compiled once per
#     build folder into a precompiled header (cmake/TestPch.h) that every test
#     object takes in first;
#   - in optimised builds the test files themselves compile at -O0 with line
#     tables only (-g1: a failing test still gets file:line backtraces); the
#     libraries under test keep the build's own flags, so the code tested is
#     the code shipped;
#   - the test programs link with lld when the compiler can use it.
#
# Sanitizer builds keep their own flags for the test files (they check the
# tests' own code too), and Debug builds already compile everything at -O0.
#
#   VORN_TEST_PRECOMPILE  the shared precompiled header (ON by default; never
#                         in fuzz builds, which build no GoogleTest program)
#   VORN_TEST_FLAGS       the optimisation and debug flags of the test files in
#                         optimised builds ("-O0 -g1" by default; empty keeps
#                         the build type's own)
#   VORN_TEST_LLD         link the test programs with lld when available (ON)
#
# The former options VORN_TEST_PCH and VORN_TEST_OPT (both off by default) are
# dropped from existing build folders' caches, so that those folders take the
# new defaults instead of the old ones.
#
# With ccache, objects compiled against the header are cached only when
# CCACHE_SLOPPINESS holds pch_defines and time_macros (the Makefile sets it).

unset(VORN_TEST_PCH CACHE)
unset(VORN_TEST_OPT CACHE)
option(VORN_TEST_PRECOMPILE "Compile GoogleTest's headers once into a shared precompiled header" ON)
set(VORN_TEST_FLAGS "-O0 -g1" CACHE STRING
    "Optimisation and debug flags of the test files in optimised builds (empty: the build's own)")
option(VORN_TEST_LLD "Link the test programs with lld when the compiler can use it" ON)

if(VORN_TEST_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" VORN_HAVE_LLD)
endif()

# The flags that go with the test files' optimisation: none in a Debug build,
# which already compiles everything at -O0, nor in a sanitizer build. When
# the test files stay optimised and share the precompiled header, g++ 12
# warns falsely with -Warray-bounds inside std::string (inlined copies that
# it cannot see are bounded): that one warning is off for test files then.
function(vorn_test_opt_flags out)
  set(flags "")
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # already -O0
  elseif(VORN_TEST_FLAGS AND NOT VORN_SANITIZE AND NOT VORN_TSAN)
    separate_arguments(flags UNIX_COMMAND "${VORN_TEST_FLAGS}")
  elseif(VORN_TEST_PRECOMPILE)
    set(flags -Wno-array-bounds)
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

# vorn_test_compile(TARGET): the shared compile and link set-up of the
# GoogleTest program TARGET (made with add_executable).
function(vorn_test_compile target)
  vorn_test_opt_flags(opt)
  target_compile_options(${target} PRIVATE ${opt})
  if(VORN_TEST_PRECOMPILE AND NOT VORN_FUZZ)
    vorn_test_pch_target()
    target_precompile_headers(${target} REUSE_FROM vorn_test_pch)
  endif()
  if(VORN_TEST_LLD AND VORN_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()
