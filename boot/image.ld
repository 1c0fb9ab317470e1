/*
 * The image file: the raw loader image (loader.bin, brought in as a binary object whose
 * section is renamed .text) wrapped at KERNEL_LOAD_ADDR as one read-and-execute segment.
 * The input supplies _binary_loader_bin_start, _end and _size; startup is its first byte.
 */
#include "boot/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS
{
  image PT_LOAD FLAGS(5);   /* read + execute */
}

SECTIONS
{
  . = MM_KERNEL_LOAD_ADDR;
  .text : {
    startup = .;
    *(.text)
  } :image
  /DISCARD/ : { *(*) }
}
