/* Copies a two-instruction routine (a halt loop) to COPY_AT and jumps to it, after the cache
 * maintenance chosen by a0:
 *   0 none                              1 Hit_Invalidate_I, then Hit_Writeback_Inv_D (wrong order)
 *   2 Hit_Writeback_Inv_D, then Hit_Invalidate_I, sync (right)
 *   3 Hit_Writeback_Inv_D only, sync */
#include "board.inc"
#define COPY_AT 0x80100000
        .text
        .globl  _start
_start: la      $t0, routine
        la      $t1, routine_end
        li      $t2, COPY_AT
copy:   lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t2)
        bne     $t0, $t1, copy
         addiu  $t2, $t2, 4
        li      $t2, COPY_AT
        when    0, enter
        when    1, wrong_order
        when    3, data_only
        cache   HIT_WRITEBACK_INV_D, 0($t2)
        cache   HIT_INVALIDATE_I, 0($t2)
        b       enter
         sync
wrong_order:
        cache   HIT_INVALIDATE_I, 0($t2)
        cache   HIT_WRITEBACK_INV_D, 0($t2)
        b       enter
         sync
data_only:
        cache   HIT_WRITEBACK_INV_D, 0($t2)
        sync
enter:  jr      $t2
         nop
routine:
        b       routine
         nop
routine_end:
        .globl  routine, routine_end
