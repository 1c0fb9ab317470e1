/* One wrong UART access, chosen by a0, then a halt:
 *   0 byte store to THR's low byte     1 word load from a misaligned LSR address (traps)
 *   2 word store to LSR                 3 word load from register 0 (RBR)
 *   4 halfword store to THR             5 word store to THR through cached kseg0
 *   6 two word stores to THR with no LSR poll between them */
#include "board.inc"
        .text
        .globl  _start
_start: li      $t8, UART_BASE
        li      $t0, 0x41
        when    0, byte_thr
        when    1, misaligned_lsr
        when    2, store_lsr
        when    3, load_rbr
        when    4, half_thr
        when    5, cached_thr
        when    6, no_poll
        b       halt
         nop
byte_thr:
        b       halt
         sb     $t0, UART_THR + 3($t8)
misaligned_lsr:
        b       halt
         lw     $t1, UART_LSR + 2($t8)
store_lsr:
        b       halt
         sw     $t0, UART_LSR($t8)
load_rbr:
        b       halt
         lw     $t1, 0($t8)
half_thr:
        b       halt
         sh     $t0, UART_THR + 2($t8)
cached_thr:
        li      $t1, UART_BASE - 0x20000000     # the kseg0 window of the same registers
        b       halt
         sw     $t0, UART_THR($t1)
no_poll:
        sw      $t0, UART_THR($t8)
        b       halt
         sw     $t0, UART_THR($t8)
halt:   b       halt
         nop
