/* Prints "Hi!\n" on the UART the way the loader does (poll, store, poll), then halts. */
#include "board.inc"
        .text
        .globl  _start
_start: li      $t8, UART_BASE
        la      $s0, text
next:   lbu     $s1, 0($s0)
        beqz    $s1, done
         addiu  $s0, $s0, 1
        putc    $s1
        b       next
         nop
done:   b       done
         nop
text:   .asciz  "Hi!\n"
