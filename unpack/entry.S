/*
 * unpack_and_start: the main routine's entry and the hand-off to the kernel.
 *
 * Entered by startup's jump (not a call) at the link address, with the boot arguments in
 * a0..a3 and sp 16 bytes below _stack_top. It keeps the boot arguments and ra, fp and
 * s0..s7 in its frame, runs unpack_kernel (which halts on any failure and otherwise returns
 * the kernel's entry address), puts everything back and jumps into the kernel through t9,
 * releasing its frame in the jump's delay slot: the kernel finds a0..a3, ra, fp, s0..s7
 * and sp exactly as unpack_and_start found them.
 *
 * The boot arguments sit in the bottom 16 bytes of the frame, the o32 argument save area
 * of the callee: unpack_kernel takes no arguments, so it never stores there. That keeps the
 * frame, which lies under every print call, at 56 bytes.
 */
        .set    noreorder

#define FRAME   56      /* boot arguments (unpack_kernel's save area), then 10 saved words */
#define A0_OFF  0

        .section .text.unpack_and_start, "ax"
        .align  2
        .globl  unpack_and_start
        .ent    unpack_and_start
        .type   unpack_and_start, @function
unpack_and_start:
        addiu   $sp, $sp, -FRAME
        sw      $a0, A0_OFF + 0($sp)
        sw      $a1, A0_OFF + 4($sp)
        sw      $a2, A0_OFF + 8($sp)
        sw      $a3, A0_OFF + 12($sp)
        sw      $ra, A0_OFF + 16($sp)
        sw      $fp, A0_OFF + 20($sp)
        sw      $s0, A0_OFF + 24($sp)
        sw      $s1, A0_OFF + 28($sp)
        sw      $s2, A0_OFF + 32($sp)
        sw      $s3, A0_OFF + 36($sp)
        sw      $s4, A0_OFF + 40($sp)
        sw      $s5, A0_OFF + 44($sp)
        sw      $s6, A0_OFF + 48($sp)
        jal     unpack_kernel
         sw     $s7, A0_OFF + 52($sp)

        move    $t9, $v0                # the kernel's entry: kernel_load_addr
        lw      $a0, A0_OFF + 0($sp)
        lw      $a1, A0_OFF + 4($sp)
        lw      $a2, A0_OFF + 8($sp)
        lw      $a3, A0_OFF + 12($sp)
        lw      $ra, A0_OFF + 16($sp)
        lw      $fp, A0_OFF + 20($sp)
        lw      $s0, A0_OFF + 24($sp)
        lw      $s1, A0_OFF + 28($sp)
        lw      $s2, A0_OFF + 32($sp)
        lw      $s3, A0_OFF + 36($sp)
        lw      $s4, A0_OFF + 40($sp)
        lw      $s5, A0_OFF + 44($sp)
        lw      $s6, A0_OFF + 48($sp)
        lw      $s7, A0_OFF + 52($sp)
        jr      $t9                     # into the kernel; nothing comes back
         addiu  $sp, $sp, FRAME
        .end    unpack_and_start
        .size   unpack_and_start, . - unpack_and_start
