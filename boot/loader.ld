/*
 * The loader's memory map: the link at LOADER_ADDR, and every layout relation that a
 * payload could break, as assertions that fail the link with a sentence.
 *
 * Run through the C preprocessor for the fixed numbers of boot/memory_map.h. The image
 * build may define, with --defsym:
 *   _kernel_size      the payload header's uncompressed size
 *   _workspace_bytes  the probability workspace that the payload's lc and lp need
 *   _board_ram_end    the kseg0 address one past the board's RAM
 * These checks are also made, with their numbers, by the image build before it links.
 */
#include "boot/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
  . = MM_LOADER_ADDR;

  /* Code. startup is the image's first byte and the image file's entry. */
  .text : SUBALIGN(4) {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }

  /* Read-only data: the zero word first (lp_Print's closing NUL), then the texts. */
  .rodata ALIGN(4) : SUBALIGN(4) {
    _rodata_start = .;
    KEEP(*(.rodata.head))
    *(.rodata .rodata.*)
  }

  /* The payload stream, byte for byte. The raw image ends with its last byte. */
  .lzma_data ALIGN(4) : {
    _lzma_data_start = .;
    KEEP(*(.lzma_data))
    _lzma_data_end = .;
  }

  /* The loader has no initialised writable data: anything here is a build fault. */
  .data : { *(.data .data.* .sdata .sdata.* .got .got.*) }

  /* unpack_state: zeroed by startup, from the first line boundary after the payload. */
  .bss ALIGN(MM_CACHE_LINE) (NOLOAD) : {
    _bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON .scommon)
    . = _bss_start + MM_STATE_SIZE;
    _bss_end = .;
  }

  /* The stack grows down to _bss_end; the workspace grows up from _stack_top. */
  .stack (NOLOAD) : {
    . = . + MM_LOADER_STACK_SIZE;
    _stack_top = .;
  }

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment)
    *(.note.GNU-stack) *(.mdebug.*) *(.eh_frame) *(.gcc_except_table)
  }
}

ASSERT(startup == MM_LOADER_ADDR, "startup must be the first byte of the image")
ASSERT(SIZEOF(.data) == 0, "the loader has no initialised writable data (.data, .sdata, .got)")
ASSERT(_bss_end - _bss_start == MM_STATE_SIZE, "unpack_state is exactly 32 bytes of zero-initialised storage")
/* Only with the image build's checks on (they define _kernel_size): a test may make an
   image with a shorter payload on purpose, to show the loader's own refusal. */
ASSERT(!DEFINED(_kernel_size) || _lzma_data_end - _lzma_data_start >= 13,
       "the payload must hold at least its 13-byte stream header")
ASSERT(MM_KERNEL_LOAD_ADDR + (_bss_start - MM_LOADER_ADDR) <= MM_LOADER_ADDR,
       "the image as loaded, up to _bss_start, reaches past LOADER_ADDR: startup's upward copy would overwrite bytes before reading them")
ASSERT((DEFINED(_kernel_size) ? _kernel_size : 0) <= MM_LOADER_ADDR - MM_KERNEL_LOAD_ADDR,
       "the kernel does not fit between KERNEL_LOAD_ADDR and LOADER_ADDR")
ASSERT(!DEFINED(_board_ram_end) ||
       _stack_top + (DEFINED(_workspace_bytes) ? _workspace_bytes : 0) <= (DEFINED(_board_ram_end) ? _board_ram_end : 0),
       "the probability workspace above _stack_top reaches past the end of the board's RAM")
