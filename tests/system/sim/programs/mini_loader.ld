/* The miniature loader's link: everything at LOADER_ADDR, then the loader's layout symbols
 * (state 32 bytes at the next line boundary, 8 KiB of stack above it). */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)
PHDRS { text PT_LOAD FLAGS(5); }
SECTIONS
{
  . = 0x81800000;
  .text : { *(.text) } :text
  _bss_start = ALIGN(32);
  _bss_end = _bss_start + 32;
  _stack_top = _bss_end + 8192;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note.*) }
}
