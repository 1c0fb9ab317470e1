/* One access chosen by a0, then a halt:
 *   0 store to 0x80200000 (RAM, outside the regions the tests allow)
 *   1 store to 0xB0000000 (no device)   2 store to kuseg 0x00000010 (a null pointer)
 *   3 load from 0xB0000000              4 load from 0x80200000 (RAM, outside the regions)
 *   5 jump to 0xB0000000 */
#include "board.inc"
        .text
        .globl  _start
_start: li      $t0, 0x80200000
        li      $t1, 0xB0000000
        when    0, store_ram
        when    1, store_none
        when    2, store_kuseg
        when    3, load_none
        when    4, load_ram
        when    5, jump_none
        b       halt
         nop
        .globl  store_ram, store_none, store_kuseg, load_none, load_ram, jump_none
store_ram:
        sw      $t0, 0($t0)
        b       halt
         nop
store_none:
        sw      $t0, 0($t1)
        b       halt
         nop
store_kuseg:
        sw      $t0, 0x10($zero)
        b       halt
         nop
load_none:
        lw      $t2, 0($t1)
        b       halt
         nop
load_ram:
        lw      $t2, 0($t0)
        b       halt
         nop
jump_none:
        jr      $t1
         nop
halt:   b       halt
         nop
