/*
 * A stand-in main routine for images that test the entry routine alone: startup jumps
 * here, and the simulator stops the run on arrival. Should it run on, it halts.
 */
        .set    noreorder
        .section .text.unpack_and_start, "ax"
        .globl  unpack_and_start
        .type   unpack_and_start, @function
unpack_and_start:
        nop                     # arrival is not itself a halt loop: the stop address wins
1:      b       1b
         nop
        .size   unpack_and_start, . - unpack_and_start
