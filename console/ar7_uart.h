// The SoC's serial UART, as the loader uses it: a 16550 register layout with each 8-bit
// register in an aligned 32-bit word of its own (stride 4), reached through the uncached
// kseg1 window of physical 0x18020000. The firmware has programmed it; the loader only
// reads LSR and writes THR.
#pragma once
#include <cstdint>

constexpr uint32_t UART_BASE = 0xB8020000u;  // kseg1 alias of physical 0x18020000
constexpr uint32_t UART_THR = UART_BASE + 4 * 0;  // transmit holding register (write)
constexpr uint32_t UART_LSR = UART_BASE + 4 * 5;  // line status register (read)
constexpr uint32_t LSR_THRE = 0x20;  // THR empty: takes the next character
constexpr uint32_t LSR_TEMT = 0x40;  // transmitter empty (never waited for)
