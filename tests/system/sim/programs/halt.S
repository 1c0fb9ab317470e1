/* Halts at once: the firmware's entry state is the state at the end (registers, CP0). */
#include "board.inc"
        .text
        .globl  _start
_start: b       _start
         nop
