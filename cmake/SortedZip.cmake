# cmake -DZIP=<zip> -DOUTPUT=<archive> -DDIRS=<dir;dir...> -P SortedZip.cmake,
# run in the directory holding DIRS: zips DIRS (stored, no extra
# attributes) with their members in byte order of their names, so that the
# archive is the same on every build and lists each directory's entries in
# order.
set(names "")
foreach(dir ${DIRS})
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/*)
  list(APPEND names ${dir} ${found})
endforeach()
list(SORT names COMPARE STRING)
string(REPLACE ";" "\n" text "${names}")
file(WRITE ${OUTPUT}.names "${text}\n")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${ZIP} -q -0 -X -@ ${OUTPUT} INPUT_FILE ${OUTPUT}.names RESULT_VARIABLE rc)
file(REMOVE ${OUTPUT}.names)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed (${rc}) writing ${OUTPUT}")
endif()
