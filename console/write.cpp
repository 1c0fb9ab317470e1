// console_write: the output sink of lp_Print; sends a counted run of bytes to the UART.
//
// Entered only by lp_Print (context 0, at most PRINT_BUFFER_SIZE bytes per call). Every
// line feed is followed by a carriage return; a run of exactly one NUL byte, which is how
// lp_Print ends each format, sends nothing. The run is only read, and not at all when count
// is 0 or less. No state; returns after the UART has taken the last byte.
#include "console/console.h"

void console_write(void* /*ctx*/, const char* bytes, int32_t count) {
  // Tested first, and the byte is read only when count is 1.
  if (count == 1 && bytes[0] == '\0') return;
  // A count of 0 or less sends nothing and reads nothing: the loop does not start.
  for (; count > 0; --count) {
    // Bytes are signed: 0x80..0xFF reach THR as 0xFFFFFF80..0xFFFFFFFF.
    const int32_t c = static_cast<signed char>(*bytes++);
    console_putc(c);
    if (c == '\n') console_putc('\r');
  }
}
