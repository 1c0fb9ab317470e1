// The console path: print call -> format engine -> output sink -> UART.
//
// All five are routines of their own in the image, entered with the o32 convention; they
// are extern "C" so the image's symbols carry their plain names.
#pragma once
#include <cstdarg>
#include <cstdint>

// Most bytes one write to the sink carries; also the format engine's scratch buffer.
constexpr int32_t PRINT_BUFFER_SIZE = 256;

extern "C" {
// Sends one character (low 8 bits of the word), waiting for THRE before and after.
void console_putc(int32_t c);
// Output sink: sends count bytes, a carriage return after every line feed; a run of
// exactly one NUL byte sends nothing. ctx has no effect.
void console_write(void* ctx, const char* bytes, int32_t count);
// Format engine: walks fmt once, literal runs straight to the sink, fields via a 256-byte
// scratch buffer. A piece longer than PRINT_BUFFER_SIZE prints the fatal message and spins.
void lp_Print(const char* fmt, va_list ap);
// The print call used by the main routine.
void console_printf(const char* fmt, ...);
// Writes one number as a padded field into buffer (no terminator); returns its length.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, char pad, int32_t upper_case);
}
