/*
 * startup: the image's first instruction and the loader's entry point.
 *
 * The board firmware loads the image file's one segment at KERNEL_LOAD_ADDR and jumps here
 * in kernel mode, with the four boot argument words in a0..a3 (never touched here), RAM
 * and UART working and the caches initialised. There is no stack yet.
 *
 * startup puts CP0 into a known state, finds the address it runs at, moves the image to
 * its link address LOADER_ADDR when it runs anywhere else (and makes the moved bytes
 * visible to instruction fetch), zeroes unpack_state, sets sp 16 bytes below _stack_top
 * (the o32 argument save area of unpack_and_start) and jumps to unpack_and_start at its
 * link address. Up to that jump the code is position-independent: link addresses are used
 * only as data, and every branch is relative to the pc.
 *
 * Registers written: t0, t1 (always), at, t2, t3 (on the copying path only), ra (by the
 * position probe) and sp. Every other register keeps the firmware's value.
 */
#include "boot/memory_map.h"

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

#define ST0_CU0_AND_LOW5  0x1000001F  /* CU0 | KSU(2) | ERL | EXL | IE */
#define CONF_K0_MASK      (-8)        /* everything but Config.K0 (bits 2..0) */
#define CONF_CM_CACHABLE_NONCOHERENT 3  /* K0: cacheable, write-back, write-allocate */

#define HIT_WRITEBACK_INV_D 0x15
#define HIT_INVALIDATE_I    0x10

        .set    noreorder
        .set    noat
        .section .text.entry, "ax"
        .align  2
        .globl  startup
        .ent    startup
        .type   startup, @function
startup:
        /* The first watch pair and Cause: no stray watch or software interrupt. */
        mtc0    $zero, CP0_WATCHLO
        mtc0    $zero, CP0_WATCHHI
        mtc0    $zero, CP0_CAUSE

        /* Status: set CU0, clear IE, EXL, ERL and KSU; keep BEV, IM and CU1..3. */
        mfc0    $t0, CP0_STATUS
        li      $t1, ST0_CU0_AND_LOW5
        or      $t0, $t0, $t1
        xori    $t0, $t0, 0x1F            # the OR set all five low bits; flip them to 0
        mtc0    $t0, CP0_STATUS
        ehb

        /* Config.K0 := 3 so that the copy and everything after it run cached. */
        mfc0    $t0, CP0_CONFIG
        li      $t1, CONF_K0_MASK
        and     $t0, $t0, $t1
        ori     $t0, $t0, CONF_CM_CACHABLE_NONCOHERENT
        mtc0    $t0, CP0_CONFIG
        nop

        /* No timer interrupt can be pending or come. */
        mtc0    $zero, CP0_COUNT
        mtc0    $zero, CP0_COMPARE
        ehb

        /* Position probe: $ra = run address of startup_probe; $t1 = run - link. */
        la      $t0, startup_probe
        bal     startup_probe
         nop
        .globl  startup_probe
startup_probe:
        subu    $t1, $ra, $t0
        beqz    $t1, zero_state          # already at the link address: nothing to move
         nop

        /* Copy [run address of the image, ...) to [LOADER_ADDR, _bss_start), word by word.
         * The test follows the copy; the signed compare is right since every kseg0
         * address has its top bit set. */
        li      $t0, MM_LOADER_ADDR      # destination
        addu    $t1, $t1, $t0              # source: LOADER_ADDR + displacement
        la      $t2, _bss_start
copy_word:
        lw      $t3, 0($t1)
        addiu   $t0, $t0, 4
        addiu   $t1, $t1, 4
        slt     $at, $t0, $t2
        bnez    $at, copy_word
         sw     $t3, -4($t0)

        /* Write the copy back from the D-cache and drop stale I-cache lines over it:
         * each line gets its write-back before its invalidation; the end is excluded. */
        li      $t0, MM_LOADER_ADDR
        ins     $t0, $zero, 0, 5          # line of the first byte
        ins     $t2, $zero, 0, 5          # end, also on a line boundary
        beq     $t0, $t2, sync_copy
         nop
flush_line:
        cache   HIT_WRITEBACK_INV_D, 0($t0)
        addiu   $t0, $t0, MM_CACHE_LINE
        bne     $t0, $t2, flush_line
         cache  HIT_INVALIDATE_I, -MM_CACHE_LINE($t0)   # the same line, right after it
sync_copy:
        sync                            # all write-backs done before the moved code runs

zero_state:
        /* unpack_state: eight $zero words from _bss_start up to _bss_end. */
        la      $t0, _bss_start
        la      $t1, _bss_end
        beq     $t0, $t1, set_stack
         nop
zero_word:
        addiu   $t0, $t0, 4
        bne     $t0, $t1, zero_word
         sw     $zero, -4($t0)

set_stack:
        la      $sp, _stack_top - 16     # leave unpack_and_start its 16-byte save area
        la      $t0, unpack_and_start
        jr      $t0                      # a plain jump: nothing returns here
         nop
        .end    startup
        .size   startup, . - startup
