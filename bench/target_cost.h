// The loader's cost on the target, counted in the board simulator: one boot of a real
// image, with the exact instruction count at the boundaries of each phase (the copy and
// flush in startup, lzma_decode, flush_kernel_caches) and at the kernel's entry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TargetCost {
  uint64_t boot = 0;          // instructions from startup to the kernel's first instruction
  uint64_t decode = 0;        // lzma_decode, call to return
  uint64_t copy = 0;          // startup's word copy (with the few set-up instructions after it)
  uint64_t copy_words = 0;    // words it moves
  uint64_t image_flush = 0;   // startup's flush over the moved image
  uint64_t image_lines = 0;
  uint64_t output_flush = 0;  // flush_kernel_caches, call to return
  uint64_t output_lines = 0;
  uint32_t stack_depth = 0;   // deepest stack use of the whole boot, in bytes
  uint32_t code_bytes = 0;    // [LOADER_ADDR, _rodata_start) of the raw image
  uint32_t rodata_bytes = 0;  // [_rodata_start, _lzma_data_start)
};

// Boots <dir>/loader.elf (with loader-linked.elf and loader.bin beside it) and checks that
// it reached the kernel with exactly `kernel` in place; throws std::runtime_error otherwise.
TargetCost measure_boot(const std::string& elf, const std::string& linked, const std::string& bin,
                        const std::vector<uint8_t>& kernel);

}  // namespace bench
