/*
 * A stand-in main routine for images that test the entry routine alone: startup jumps
 * here, and the simulator stops the run on arrival. Should it run on, it halts.
 */
        .set    noreorder
        .section .text.unpack_and_start, "ax"
        .globl  unpack_and_start
        .type   unpack_and_start, @function
unpack_and_start:
        b       unpack_and_start
         nop
        .size   unpack_and_start, . - unpack_and_start
