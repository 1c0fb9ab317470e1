# Checks the cross-built console archive for what the image must not contain: calls to
# anything outside the console (memset, memcpy, division helpers...), writable or zeroed
# data, and read-only data other than the zero word and the fatal text (no tables).
# Run as: cmake -DNM=<nm> -DREADELF=<readelf> -DARCHIVE=<libconsole.a> -P <this file>
foreach(v NM READELF ARCHIVE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not set")
  endif()
endforeach()
if(NOT EXISTS "${ARCHIVE}")
  message(FATAL_ERROR "${ARCHIVE} missing: build the fw_console target first")
endif()

set(errors "")

# Undefined symbols: only the console's own routines, reached across its objects.
execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed")
endif()
string(REGEX MATCHALL "U [^\n]+" undefined "${out}")
foreach(u ${undefined})
  string(REPLACE "U " "" name "${u}")
  if(NOT name MATCHES "^(console_putc|console_write|format_number|lp_Print)$")
    string(APPEND errors "  calls something outside the console: ${name}\n")
  endif()
endforeach()

# Global definitions: exactly the five routines.
execute_process(COMMAND ${NM} -g --defined-only ${ARCHIVE} OUTPUT_VARIABLE out)
string(REGEX MATCHALL " [A-Za-z] [^\n]+" defined "${out}")
set(names "")
foreach(d ${defined})
  string(REGEX REPLACE "^ [A-Za-z] " "" name "${d}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "console_printf;console_putc;console_write;format_number;lp_Print")
  string(APPEND errors "  global symbols are not the five routines: ${names}\n")
endif()

# Allocated sections with bytes: code, the zero word (4 bytes) and the fatal text (28).
execute_process(COMMAND ${READELF} -SW ${ARCHIVE} OUTPUT_VARIABLE out)
string(REPLACE "\n" ";" lines "${out}")
foreach(line ${lines})
  if(NOT line MATCHES "^ *\\[ *[0-9]+\\] +([^ ]+) +[A-Z_]+ +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([A-Z]*)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  math(EXPR size "0x${CMAKE_MATCH_2}")
  set(flags ${CMAKE_MATCH_3})
  if(NOT flags MATCHES "A" OR size EQUAL 0 OR name MATCHES "^\\.(reginfo|MIPS\\.abiflags)$")
    continue()  # not part of the image, or empty
  endif()
  if(name MATCHES "^\\.text\\.")
    continue()
  elseif(name STREQUAL ".rodata.head" AND size EQUAL 4)
    continue()
  elseif(name STREQUAL ".rodata.lp_print" AND size EQUAL 28)
    continue()
  endif()
  string(APPEND errors "  unexpected section ${name} (${size} bytes, flags ${flags})\n")
endforeach()

if(errors)
  message(FATAL_ERROR "libconsole.a:\n${errors}")
endif()
message(STATUS "libconsole.a: only the five routines, the zero word and the fatal text")
