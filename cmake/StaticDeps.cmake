# Optional dependencies (image codecs, fonts, XML, QR Code, xxHash) are
# linked from Debian's static archives, not their shared libraries: every
# shared library costs each start-up of the engine its loading, symbol
# binding (Debian builds them with immediate binding) and resident pages,
# although a plain script never calls them. Static, only the code a run
# touches is paged in.
#
# vorn_static_package(TARGET MODULE): an imported interface target TARGET
# (global, made once) with the include directories of the pkg-config module
# MODULE and its static link line, each library taken from its lib<name>.a.
# The C runtime's libraries and zlib (which Tcl itself loads) stay shared.
find_package(PkgConfig REQUIRED)

function(vorn_static_package target module)
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "VORN_STATIC_${module}" prefix)
  pkg_check_modules(${prefix} REQUIRED QUIET ${module})
  set(items "")
  foreach(name ${${prefix}_STATIC_LIBRARIES})
    if(name MATCHES "^(c|m|z|dl|rt|pthread)$")
      set(item ${name})
    else()
      string(MAKE_C_IDENTIFIER "VORN_STATIC_LIB_${name}" var)
      find_library(${var} NAMES lib${name}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
      if(NOT ${var})
        message(FATAL_ERROR "the static archive lib${name}.a of ${module} is missing: run tools/install-deps")
      endif()
      set(item ${${var}})
    endif()
    if(NOT item IN_LIST items)
      list(APPEND items ${item})
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${items}")
endfunction()
