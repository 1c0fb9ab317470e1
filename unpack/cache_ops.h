// Hit-type cache operations on one line, by address. Only the loader's own flushes use
// them; a host build records them instead (the test side supplies the two functions).
#pragma once
#include <cstdint>

#if defined(LOADER_HOST)
void cache_writeback_inv_d(uint32_t line);
void cache_invalidate_i(uint32_t line);
#else
// Hit_Writeback_Inv_D: write the data-cache line back if dirty, then invalidate it.
inline void cache_writeback_inv_d(uint32_t line) {
  asm volatile("cache 0x15, 0(%0)" : : "r"(line) : "memory");
}
// Hit_Invalidate_I: drop the instruction-cache line, so the next fetch reads memory.
inline void cache_invalidate_i(uint32_t line) {
  asm volatile("cache 0x10, 0(%0)" : : "r"(line) : "memory");
}
#endif
