# cmake -DZIP=<zip> -DOUTPUT=<archive> -DDIRS=<dir;dir...> [-DLAST=<list>
# -DPYTHON=<python3>] -P SortedZip.cmake, run in the directory holding DIRS:
# zips DIRS (stored, no extra attributes) with their members in byte order
# of their names, so that the archive is the same on every build and lists
# each directory's entries in order. The members named in the file LAST (one
# a line; names that are not there are skipped) are zipped after all others:
# the files start-up reads then lie beside the archive's central directory,
# which start-up reads too. The central directory is then rewritten in name
# order (SortZipDirectory.py), so the listing stays in order.
set(names "")
foreach(dir ${DIRS})
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/*)
  list(APPEND names ${dir} ${found})
endforeach()
list(SORT names COMPARE STRING)
set(last "")
if(LAST AND EXISTS "${LAST}")
  file(STRINGS "${LAST}" wanted)
  foreach(name ${wanted})
    list(FIND names "${name}" at)
    if(NOT at EQUAL -1 AND NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${name}")
      list(REMOVE_AT names ${at})
      list(APPEND last "${name}")
    endif()
  endforeach()
  list(SORT last COMPARE STRING)
endif()
file(REMOVE ${OUTPUT})
foreach(batch names last)
  if(NOT ${batch})
    continue()
  endif()
  string(REPLACE ";" "\n" text "${${batch}}")
  file(WRITE ${OUTPUT}.names "${text}\n")
  execute_process(COMMAND ${ZIP} -q -0 -X -@ ${OUTPUT} INPUT_FILE ${OUTPUT}.names RESULT_VARIABLE rc)
  file(REMOVE ${OUTPUT}.names)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zip failed (${rc}) writing ${OUTPUT}")
  endif()
endforeach()
if(last)
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/SortZipDirectory.py ${OUTPUT} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not sort the central directory of ${OUTPUT} (${rc})")
  endif()
endif()
