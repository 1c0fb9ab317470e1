/* A loop of a0 turns: 1 + 3 * a0 instructions up to the halt loop at `done`. */
#include "board.inc"
        .text
        .globl  _start
_start: move    $s0, $zero
        .globl  turn
turn:   addiu   $s0, $s0, 1
        bne     $s0, $a0, turn
         nop
        .globl  done
done:   b       done
         nop
