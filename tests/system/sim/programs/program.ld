/* Links a hand-made test program of the simulator: all of it in one read-execute segment at
 * the firmware's load address (-Ttext=ADDR moves it), entry at _start. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)
PHDRS { text PT_LOAD FLAGS(5); }
SECTIONS
{
  . = 0x80060000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) } :text
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note.*) }
}
