/* A loader in miniature, linked at LOADER_ADDR and loaded by the firmware at KERNEL_LOAD_ADDR,
 * with the loader's symbols: it moves itself to its link address (copy, then each line
 * written back and invalidated, then sync), runs there on its stack, writes a two-word kernel
 * (a halt loop) at KERNEL_LOAD_ADDR, flushes that line and jumps there with a0..a3 untouched.
 * With a0 = 0xBAD0BAD0 it also stores one word at 0x81000000, outside its regions. */
#include "board.inc"
        .text
        .globl  _start, main, _rodata_start, _lzma_data_start, _lzma_data_end
_start: bal     probe
         nop
probe:  la      $t0, probe
        subu    $t1, $ra, $t0           # run address - link address
        beqz    $t1, at_link
         nop
        li      $t0, MM_LOADER_ADDR
        addu    $t1, $t1, $t0
        la      $t2, _bss_start
copy:   lw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        sw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        bne     $t0, $t2, copy
         nop
        li      $t0, MM_LOADER_ADDR
flush:  cache   HIT_WRITEBACK_INV_D, 0($t0)
        addiu   $t0, $t0, MM_CACHE_LINE
        bne     $t0, $t2, flush
         cache  HIT_INVALIDATE_I, -MM_CACHE_LINE($t0)
        sync
at_link:
        la      $sp, _stack_top - 16
        la      $t9, main
        jr      $t9
         nop

main:   addiu   $sp, $sp, -32
        sw      $ra, 28($sp)            # the deepest store: _stack_top - 20
        li      $t0, 0xBAD0BAD0
        bne     $a0, $t0, kernel
         nop
        li      $t0, 0x81000000
        sw      $t0, 0($t0)
kernel: li      $t0, MM_KERNEL_LOAD_ADDR
        li      $t1, 0x1000ffff         # b .
        sw      $t1, 0($t0)
        sw      $zero, 4($t0)           # nop
        cache   HIT_WRITEBACK_INV_D, 0($t0)
        cache   HIT_INVALIDATE_I, 0($t0)
        jr      $t0
         nop

_rodata_start:
        .asciz  "mini"
        .balign 4
_lzma_data_start:                       # a header only: lc 3, lp 0, pb 2; 8 bytes out
        .byte   0x5d, 0, 0, 0x80, 0, 8, 0, 0, 0, 0, 0, 0, 0
_lzma_data_end:
