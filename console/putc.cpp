// console_putc: one character to the SoC's UART, polled before and after the store.
//
// Entered only by console_write, on the loader's stack with interrupts off. The UART is used
// as the board firmware left it: LSR is read and THR written, no other register is touched.
// Returns once THR is empty again, so a character handed over before a halt loop or the jump
// into the kernel is already on its way out. Kept in a file of its own so that its caller
// treats it as an ordinary o32 call and relies on nothing the compiler saw of its body.
#include "console/ar7_uart.h"
#include "console/console.h"
#include "console/uart_io.h"

namespace {
// Spins on LSR until THR can take a character. No time-out: a UART that never frees THR
// keeps the loader here, as there is nowhere else to report to. Only THRE ends the wait;
// TEMT and the error bits are not looked at.
inline void wait_for_thre() {
  while ((uart_read32(UART_LSR) & LSR_THRE) == 0) {
  }
}
}  // namespace

void console_putc(int32_t c) {
  wait_for_thre();
  // The whole word goes out unmasked; the UART takes the character from bits 7..0.
  uart_write32(UART_THR, static_cast<uint32_t>(c));
  wait_for_thre();
}
