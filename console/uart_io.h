// The one layer through which the loader touches device registers: aligned 32-bit
// volatile loads and stores at kseg1 addresses. The host build of the console replaces it
// with a recording model (tests/support), so unit tests see every (register, value) access.
#pragma once
#include <cstdint>

#if defined(LOADER_HOST)
uint32_t uart_read32(uint32_t addr);
void uart_write32(uint32_t addr, uint32_t value);
#else
inline uint32_t uart_read32(uint32_t addr) {
  return *reinterpret_cast<volatile const uint32_t*>(addr);
}
inline void uart_write32(uint32_t addr, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(addr) = value;
}
#endif
