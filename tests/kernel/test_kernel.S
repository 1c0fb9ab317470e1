/*
 * The test kernel: the default payload of `make run` and of the end-to-end tests.
 *
 * Linked and entered at KERNEL_LOAD_ADDR by the loader's hand-off. Prints the four boot
 * argument words it was given, as "kernel: a0=xxxxxxxx a1=... a2=... a3=...\r\n", on the
 * UART (polling THRE before and after each byte, as the loader does) and halts in a branch
 * to itself. It writes no memory, so a run on shows any write as the loader's.
 */
#include "boot/memory_map.h"

#define UART_BASE_HI 0xb802   /* UART registers at 0xb8020000, kseg1 */
#define UART_THR     0x00
#define UART_LSR     0x14
#define LSR_THRE     0x20

        .set    noreorder
        .set    noat

        /* Prints the NUL-terminated text at label via emit. */
        .macro  PUTS label
        la      $t0, \label
1:      lbu     $t1, 0($t0)
        beqz    $t1, 2f
         nop
        bal     emit
         addiu  $t0, $t0, 1
        b       1b
         nop
2:
        .endm

        /* Prints a register as eight lower-case hex digits. */
        .macro  PUTHEX reg
        move    $t3, \reg
        li      $t4, 8
1:      srl     $t1, $t3, 28
        sltiu   $t5, $t1, 10
        bnez    $t5, 2f
         addiu  $t1, $t1, '0'
        addiu   $t1, $t1, 'a' - '0' - 10
2:      bal     emit
         sll    $t3, $t3, 4
        addiu   $t4, $t4, -1
        bnez    $t4, 1b
         nop
        .endm

        .section .text
        .globl  kernel_entry
kernel_entry:
        lui     $t8, UART_BASE_HI
        PUTS    text_a0
        PUTHEX  $a0
        PUTS    text_a1
        PUTHEX  $a1
        PUTS    text_a2
        PUTHEX  $a2
        PUTS    text_a3
        PUTHEX  $a3
        PUTS    text_end
halt:   b       halt
         nop

        /* Sends the byte in t1; returns through ra. */
emit:   lw      $t6, UART_LSR($t8)
        andi    $t6, $t6, LSR_THRE
        beqz    $t6, emit
         nop
        sw      $t1, UART_THR($t8)
1:      lw      $t6, UART_LSR($t8)
        andi    $t6, $t6, LSR_THRE
        beqz    $t6, 1b
         nop
        jr      $ra
         nop

text_a0:  .asciz "kernel: a0="
text_a1:  .asciz " a1="
text_a2:  .asciz " a2="
text_a3:  .asciz " a3="
text_end: .asciz "\r\n"
