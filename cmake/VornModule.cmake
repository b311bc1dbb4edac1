# Conventions shared by every module: sources are found by folder, each test
# file becomes one test program, and labels come from the file names.
#
#   tests/test_<label>_<what>.cpp   a GoogleTest program, ctest labels <label> and unit
#   tests/check_<label>_<what>.sh   a shell check run by bash, label <label>; it gets
#                                   BUILD_DIR, SOURCE_DIR and PROBE in its environment
#   tests/check_<label>_<what>.tcl  a Tcl-level check (run by the engine once it exists)
#   tests/fuzz/fuzz_<what>.cpp      a libFuzzer target (VORN_FUZZ builds only)
#   bench/bench_<what>.cpp          a Google Benchmark program (VORN_BENCH builds only)

include(${CMAKE_CURRENT_LIST_DIR}/TestPch.cmake)

# Tests of a sanitizer build see VORN_SANITIZER (asan or tsan), however ctest
# is started: checks that bound resident memory skip that bound there (the
# sanitizers' allocators hold freed memory back), and a check that cannot
# run under a sanitizer may skip itself.
set(VORN_TEST_ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR}")
if(VORN_SANITIZE)
  string(APPEND VORN_TEST_ENVIRONMENT ";VORN_SANITIZER=asan")
elseif(VORN_TSAN)
  string(APPEND VORN_TEST_ENVIRONMENT ";VORN_SANITIZER=tsan")
endif()

# vorn_module_sources(OUT DIR): the portable sources of a module and its Linux layer.
function(vorn_module_sources out dir)
  file(GLOB portable CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  file(GLOB linux CONFIGURE_DEPENDS ${dir}/src/linux/*.cpp ${dir}/src/linux/*.c)
  set(${out} ${portable} ${linux} PARENT_SCOPE)
endfunction()

# vorn_module_tests(MODULE DIR LIBS...): one test program per tests/test_*.cpp,
# the shell checks, and (in fuzz or bench builds) the fuzz and bench programs.
function(vorn_module_tests module dir)
  set(libs ${ARGN})
  if(NOT VORN_FUZZ)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/test_*.cpp)
    foreach(src ${tests})
      get_filename_component(name ${src} NAME_WE)
      string(REGEX REPLACE "^test_([a-z0-9]+)_?.*$" "\\1" label ${name})
      set(target ${module}_${name})
      add_executable(${target} ${src})
      vorn_test_compile(${target})
      target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
      target_include_directories(${target} PRIVATE ${dir}/src ${dir}/tests ${PROJECT_SOURCE_DIR}/tools/testsupport)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS "${label};unit" TIMEOUT 600
        ENVIRONMENT "${VORN_TEST_ENVIRONMENT}")
    endforeach()

    file(GLOB checks CONFIGURE_DEPENDS ${dir}/tests/check_*.sh)
    foreach(src ${checks})
      # Without the engine (VORN_ENGINE=OFF or no vorn/), a check that runs
      # scripts in it (the engine, its test build or the test shell, as
      # tools/checklib.sh names them) has nothing to run: it is left out.
      if(NOT VORN_HAS_ENGINE)
        file(READ ${src} text)
        if(text MATCHES "vorn/vorn|[$]VORN|[$][{]?TESTSH|[$][{]?HOOKED|run_script")
          continue()
        endif()
      endif()
      get_filename_component(name ${src} NAME_WE)
      string(REGEX REPLACE "^check_([a-z0-9]+)_?.*$" "\\1" label ${name})
      add_test(NAME ${module}_${name} COMMAND bash ${src})
      set_tests_properties(${module}_${name} PROPERTIES LABELS "${label};check" TIMEOUT 600
        ENVIRONMENT "${VORN_TEST_ENVIRONMENT};PROBE=$<TARGET_FILE:jovsal-probe>")
    endforeach()

    if(VORN_TCL_RUNNER)
      file(GLOB tclchecks CONFIGURE_DEPENDS ${dir}/tests/check_*.tcl)
      foreach(src ${tclchecks})
        get_filename_component(name ${src} NAME_WE)
        string(REGEX REPLACE "^check_([a-z0-9]+)_?.*$" "\\1" label ${name})
        add_test(NAME ${module}_${name}_tcl COMMAND ${VORN_TCL_RUNNER} ${src})
        set_tests_properties(${module}_${name}_tcl PROPERTIES LABELS "${label};check;tcl" TIMEOUT 600
          WORKING_DIRECTORY ${dir}/tests
          ENVIRONMENT "${VORN_TEST_ENVIRONMENT}")
      endforeach()
    endif()
  endif()

  if(VORN_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/tests/fuzz/fuzz_*.cpp)
    foreach(src ${fuzzers})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src})
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${name} PRIVATE ${libs} Threads::Threads)
      target_include_directories(${name} PRIVATE ${dir}/src ${dir}/tests)
    endforeach()
  endif()

  if(VORN_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/bench_*.cpp)
    foreach(src ${benches})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src})
      target_link_libraries(${name} PRIVATE ${libs} benchmark::benchmark vorn_bench_main Threads::Threads)
      target_include_directories(${name} PRIVATE ${dir}/src ${dir}/tests ${PROJECT_SOURCE_DIR}/tools/testsupport)
    endforeach()
  endif()
endfunction()

# vorn_tcl_package(MODULE DIR SOURCES files... LIBS libs...): the Tcl
# package library MODULE_tcl over the package kit (vornpkg). Its public
# headers are DIR/lang/tcl/include, among them <module>/package.h, which
# the engine's static package table reads. The engine links the packages it
# registers; a package never links the engine.
function(vorn_tcl_package module dir)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  set(lib ${module}_tcl)
  add_library(${lib} STATIC ${arg_SOURCES})
  target_include_directories(${lib} PUBLIC ${dir}/lang/tcl/include)
  target_link_libraries(${lib} PUBLIC vornpkg ${arg_LIBS})
endfunction()

# vorn_loadable_module(NAME PACKAGES libs... LIBS libs... SHARED items...
#                      PROGRAMS programs...): the loadable module NAME (file
# NAME.so in this build directory) holding every object of the package
# libraries PACKAGES and what they use of the static libraries LIBS, linked
# against the shared libraries SHARED. The framework and engine shell
# functions the module calls stay undefined in it: each of PROGRAMS exports
# exactly those (the list is read from the linked module: every unversioned
# undefined symbol), so the module shares the program's one copy of the
# framework. The libraries may be targets defined later in the tree.
function(vorn_loadable_module name)
  cmake_parse_arguments(arg "" "" "PACKAGES;LIBS;SHARED;PROGRAMS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "/* The module's code is the package libraries linked into it. */\n")
  endif()
  add_library(${name} MODULE ${source})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  foreach(lib ${arg_PACKAGES})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${lib}>)
    add_dependencies(${name} ${lib})
  endforeach()
  set(items "")
  foreach(lib ${arg_LIBS})
    list(APPEND items $<TARGET_FILE:${lib}>)
    add_dependencies(${name} ${lib})
  endforeach()
  set(shared ${arg_SHARED})
  target_link_libraries(${name} PRIVATE ${items} ${shared})

  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(extern ${CMAKE_CURRENT_BINARY_DIR}/${name}.extern.ld)
  add_custom_command(
    OUTPUT ${exports} ${extern}
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${name}> -DNM=${CMAKE_NM} -DOUTPUT=${exports}
            -DEXTERN=${extern} -P ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
    DEPENDS ${name} ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
    COMMENT "Listing the symbols ${name} takes from the program")
  add_custom_target(${name}_exports DEPENDS ${exports} ${extern})
  foreach(program ${arg_PROGRAMS})
    if(TARGET ${program})
      add_dependencies(${program} ${name}_exports)
      # The script comes first among the inputs, so that the symbols it
      # names are wanted before the static libraries are searched.
      target_link_options(${program} PRIVATE "LINKER:--dynamic-list=${exports}" ${extern})
      set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${exports} ${extern})
    endif()
  endforeach()
endfunction()

# vorn_module_labels(): gives every test defined so far in the calling
# folder the label of its module, the folder's name under framework/ or
# tkext/ ("vorn" for the engine), so `ctest -L imvara` selects all of a
# module's tests whatever their file names say. Called last in each
# CMakeLists.txt that defines tests (a folder's tests can only be changed
# from that folder).
function(vorn_module_labels)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(relative MATCHES "^(framework|tkext)/([^/]+)")
    set(label ${CMAKE_MATCH_2})
  elseif(relative MATCHES "^vorn(/|$)")
    set(label vorn)
  else()
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_property(labels TEST ${test} PROPERTY LABELS)
    if(NOT label IN_LIST labels)
      set_property(TEST ${test} APPEND PROPERTY LABELS ${label})
    endif()
  endforeach()
endfunction()
