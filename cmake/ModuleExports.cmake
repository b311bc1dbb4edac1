# Writes what a program must provide for its loadable module: the dynamic
# list of the symbols it exports to the module (every unversioned symbol the
# module leaves undefined: the framework and engine functions it expects;
# versioned ones come from system libraries) and a linker script naming them
# EXTERN, so that the program takes the objects defining them from its static
# libraries even when it does not call them itself. The files are rewritten
# only when their text changes, so the programs relink only then.
#
#   cmake -DMODULE=file.so -DNM=nm -DOUTPUT=file.exports -DEXTERN=file.ld -P ModuleExports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic symbols of ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(required "")
foreach(line ${lines})
  if(line MATCHES "^ *[Uwv] ([^ @]+)$")
    set(symbol ${CMAKE_MATCH_1})
    list(APPEND names ${symbol})
    # The toolchain's own weak hooks (_ITM_*, __gmon_start__) stay optional.
    if(NOT symbol MATCHES "^_")
      list(APPEND required ${symbol})
    endif()
  endif()
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
list(SORT required)
list(REMOVE_DUPLICATES required)

function(write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT EXISTS ${file} OR NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

set(text "{\n")
foreach(symbol ${names})
  string(APPEND text "  ${symbol};\n")
endforeach()
string(APPEND text "};\n")
write_if_changed(${OUTPUT} "${text}")

set(text "")
foreach(symbol ${required})
  string(APPEND text "EXTERN(${symbol})\n")
endforeach()
write_if_changed(${EXTERN} "${text}")
