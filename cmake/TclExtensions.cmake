# Finds Debian's Tcl extensions at configure time: the version a package's
# pkgIndex.tcl declares and the shared library it loads. The engine registers
# them as static packages whose init loads that library on first use, so the
# "package ifneeded" version must be the installed one, never a fixed number.
#
#   vorn_find_tcl_extension(PREFIX NAME)
#     sets PREFIX_VERSION and PREFIX_LIBRARY (empty when not installed)

set(VORN_TCL_EXTENSION_ROOTS /usr/lib/tcltk /usr/share/tcltk CACHE STRING
    "Directories searched for the pkgIndex.tcl files of Tcl extensions")

function(vorn_find_tcl_extension prefix name)
  set(version "")
  set(library "")
  set(indexes "")
  foreach(root ${VORN_TCL_EXTENSION_ROOTS})
    file(GLOB_RECURSE found ${root}/pkgIndex.tcl)
    list(APPEND indexes ${found})
  endforeach()
  # Some extensions (treectrl, tkdnd) install straight under /usr/lib.
  file(GLOB found /usr/lib/*/pkgIndex.tcl)
  list(APPEND indexes ${found})
  list(SORT indexes)
  foreach(index ${indexes})
    file(READ ${index} text)
    # package ifneeded NAME VERSION ... : NAME written plainly in the index.
    if(text MATCHES "package[ \t]+ifneeded[ \t]+${name}[ \t]+([0-9][0-9.]*)")
      set(candidateVersion ${CMAKE_MATCH_1})
      get_filename_component(dir ${index} DIRECTORY)
      # The library the index loads (the match is read on the next line:
      # variables in a condition expand before it is evaluated).
      if(text MATCHES "(lib[A-Za-z0-9_.+-]*\\.so)")
        set(candidateLibrary ${dir}/${CMAKE_MATCH_1})
        if(EXISTS ${candidateLibrary})
          set(version ${candidateVersion})
          set(library ${candidateLibrary})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${index})
          break()
        endif()
      endif()
    endif()
  endforeach()
  if(version STREQUAL "")
    message(STATUS "Tcl extension ${name}: not installed (left out)")
  else()
    message(STATUS "Tcl extension ${name} ${version}: ${library}")
  endif()
  set(${prefix}_VERSION "${version}" PARENT_SCOPE)
  set(${prefix}_LIBRARY "${library}" PARENT_SCOPE)
endfunction()

# vorn_define_tcl_extension(OUTVAR PREFIX NAME): appends the C definitions of
# one extension (VORN_EXT_<PREFIX>_VERSION and _LIBRARY) to OUTVAR when it is
# installed.
function(vorn_define_tcl_extension out prefix name)
  vorn_find_tcl_extension(found ${name})
  set(text "${${out}}")
  if(NOT found_VERSION STREQUAL "")
    string(APPEND text "#define VORN_EXT_${prefix}_VERSION \"${found_VERSION}\"\n")
    string(APPEND text "#define VORN_EXT_${prefix}_LIBRARY \"${found_LIBRARY}\"\n")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
