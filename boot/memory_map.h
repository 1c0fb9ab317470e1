// The loader's fixed memory map, stated once.
//
// Included by C++ (constexpr values and the linker symbols), by assembly and by the
// preprocessed linker script (the plain numbers only). The link-time symbols are defined
// by boot/loader.ld; C++ sees them only as the extern "C" arrays declared below.
#pragma once

#define MM_LOADER_ADDR       0x81800000  /* link address: the image's first byte, startup */
#define MM_KERNEL_LOAD_ADDR  0x80060000  /* load address of the image file; kernel entry */
#define MM_LOADER_STACK_SIZE 8192        /* bytes, growing down from _stack_top */
#define MM_CACHE_LINE        32          /* bytes per line for every hit-type cache op */
#define MM_STATE_SIZE        32          /* unpack_state: eight 32-bit words */

#if defined(__cplusplus)
#include <cstdint>

constexpr uint32_t LOADER_ADDR = MM_LOADER_ADDR;
constexpr uint32_t KERNEL_LOAD_ADDR = MM_KERNEL_LOAD_ADDR;
constexpr uint32_t LOADER_STACK_SIZE = MM_LOADER_STACK_SIZE;
constexpr uint32_t CACHE_LINE_SIZE = MM_CACHE_LINE;
// The most bytes a kernel may take: the output region must end at or below the loader.
constexpr uint32_t MAX_KERNEL_SIZE = LOADER_ADDR - KERNEL_LOAD_ADDR;

static_assert(KERNEL_LOAD_ADDR < LOADER_ADDR, "the kernel is decoded below the loader");
static_assert((LOADER_ADDR & 0x80000000u) != 0 && (KERNEL_LOAD_ADDR & 0x80000000u) != 0 &&
                  LOADER_ADDR < 0xA0000000u,
              "both addresses lie in kseg0, so signed and unsigned comparisons agree");
static_assert(LOADER_ADDR % CACHE_LINE_SIZE == 0 && KERNEL_LOAD_ADDR % CACHE_LINE_SIZE == 0,
              "cache flushes start on a line");
static_assert(LOADER_STACK_SIZE % 16 == 0, "o32 keeps sp 8-byte aligned; we keep 16");
static_assert(MM_STATE_SIZE % 4 == 0, "startup zeroes the state a word at a time");
static_assert(MAX_KERNEL_SIZE == 24772608u, "24,772,608 bytes between kernel and loader");

#if !defined(LOADER_HOST)
// Link-time symbols (boot/loader.ld). Only their addresses mean anything.
extern "C" {
extern const uint8_t _lzma_data_start[];
extern const uint8_t _lzma_data_end[];
extern uint8_t _bss_start[];
extern uint8_t _bss_end[];
extern uint8_t _stack_top[];
}
#endif
#endif
