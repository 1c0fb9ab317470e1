# The firmware build: every flag of the cross build lives here and nowhere else.
#
# The loader is built freestanding for MIPS32 release 2, big-endian, with Debian's
# mips-linux-gnu toolchain. Objects land under ${FW_DIR}; archives group them by subsystem.

set(FW_PREFIX mips-linux-gnu- CACHE STRING "prefix of the MIPS cross toolchain")
foreach(tool g++ ld objcopy objdump nm ar cpp readelf)
  string(TOUPPER "${tool}" var)
  string(REPLACE "+" "X" var "${var}")
  find_program(FW_${var} ${FW_PREFIX}${tool} REQUIRED)
endforeach()

set(FW_DIR ${CMAKE_BINARY_DIR}/fw)

set(FW_ARCH_FLAGS -EB -march=mips32r2 -mno-abicalls -fno-pic -G0 -mno-gpopt)
set(FW_CXX_FLAGS
  ${FW_ARCH_FLAGS} -std=c++20 -Os
  -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables   # no .eh_frame in the image
  -fno-jump-tables                                      # no tables in .rodata
  -fno-tree-loop-distribute-patterns                    # no hidden memset/memcpy calls
  -fno-stack-protector -fno-common -ffunction-sections
  -fno-ipa-ra            # every call keeps to o32, even between routines of one file
  -mno-check-zero-division -mno-branch-likely -mno-llsc
  -Wall -Wextra -Werror)
set(FW_AS_FLAGS ${FW_ARCH_FLAGS} -Wall -Werror)

# The LZMA decoder's own flags, after the common ones: the board simulator counts its
# instructions, and these give the fewest per output byte (measured by make bench).
#   -O2                  the bit loops come out with fewer spills and register moves
#   -fno-schedule-insns  the early scheduling pass (on at -O2) lengthens live ranges and
#                        brings the spills back
#   -fno-crossjumping    keeps the two branches of a bit each with its own loop test,
#                        instead of one jumping to the other's
set(FW_DECODER_FLAGS -O2 -fno-schedule-insns -fno-crossjumping)
set(FW_INCLUDES -I${CMAKE_SOURCE_DIR})

# firmware_object(<out-var> <source>): one cross-compiled object for a .cpp or .S file.
function(firmware_object out src)
  get_filename_component(abs ${src} ABSOLUTE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
  set(obj ${FW_DIR}/${rel}.o)
  get_filename_component(dir ${obj} DIRECTORY)
  if(abs MATCHES "\\.S$")
    set(flags ${FW_AS_FLAGS})
  else()
    set(flags ${FW_CXX_FLAGS})
  endif()
  if(rel STREQUAL "unpack/lzma_decode.cpp")
    list(APPEND flags ${FW_DECODER_FLAGS})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${FW_GXX} ${flags} ${FW_INCLUDES} ${ARGN} -MD -MF ${obj}.d -c ${abs} -o ${obj}
    DEPENDS ${abs} DEPFILE ${obj}.d
    COMMENT "firmware: ${rel}" VERBATIM)
  set(${out} ${obj} PARENT_SCOPE)
endfunction()

# firmware_archive(<target> <archive-name> <sources...>): objects grouped in one archive;
# the image link pulls from it only what startup and the main routine reach.
function(firmware_archive target name)
  set(objs)
  foreach(src ${ARGN})
    firmware_object(obj ${src})
    list(APPEND objs ${obj})
  endforeach()
  set(lib ${FW_DIR}/${name})
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
    COMMAND ${FW_AR} rcs ${lib} ${objs}
    DEPENDS ${objs} COMMENT "firmware: ${name}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${lib})
  set_target_properties(${target} PROPERTIES FW_FILE ${lib})
endfunction()

# firmware_linker_script(<out-var> <source>): a linker script run through the preprocessor,
# so that it takes its fixed numbers from boot/memory_map.h.
function(firmware_linker_script out src)
  get_filename_component(abs ${src} ABSOLUTE)
  get_filename_component(name ${src} NAME)
  set(ld ${FW_DIR}/${name})
  add_custom_command(OUTPUT ${ld}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FW_DIR}
    COMMAND ${FW_CPP} -P -undef -nostdinc ${FW_INCLUDES} -MD -MF ${ld}.d ${abs} -o ${ld}
    DEPENDS ${abs} DEPFILE ${ld}.d VERBATIM)
  set(${out} ${ld} PARENT_SCOPE)
endfunction()
