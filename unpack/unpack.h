// The main routine's state and routines. unpack_and_start (unpack/entry.S) is entered by
// startup's jump; it saves the boot arguments and the registers the kernel must find
// unchanged, runs unpack_kernel, and jumps into the kernel at the address it returns.
#pragma once
#include <cstdint>

// Eight words of zero-initialised storage at _bss_start; startup zeroes them.
struct UnpackState {
  uint32_t input_remaining;   // payload bytes not yet taken by stream_read_byte
  uint32_t input_cursor;      // address of the next payload byte
  uint32_t lc, lp, pb;        // literal context bits, literal position bits, position bits
  uint32_t workspace;         // address of the probability workspace
  uint32_t output_size;       // bytes to decode (low 32 bits of the header's size)
  uint32_t kernel_load_addr;  // where the kernel is decoded and entered
};
static_assert(sizeof(UnpackState) == 32, "startup zeroes exactly 32 bytes");

extern "C" {
extern UnpackState unpack_state;

// Entered from startup with the boot arguments in a0..a3; never returns. The assembly of
// unpack/entry.S relies on this signature.
[[noreturn]] void unpack_and_start(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
// Everything between the saved registers and the jump: banner, header, decoding, flush,
// start message. Returns the kernel's entry address; halts on every failure. Called by
// unpack_and_start (unpack/entry.S), which depends on this signature.
uint32_t unpack_kernel();

uint32_t stream_read_byte();
void flush_kernel_caches(uint32_t start, uint32_t size);
[[noreturn]] void data_error_exit();
[[noreturn]] void system_halt();
}
