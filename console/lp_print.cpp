// The format engine lp_Print and the print call console_printf.
//
// console_printf is entered by the main routine for every message; it hands its arguments
// (one 32-bit slot each) to lp_Print, which walks the format once. Literal runs go straight
// from the format to console_write; each conversion is built in a 256-byte scratch buffer on
// the stack and sent in one write; every format ends with a one-byte NUL write that the sink
// drops. A piece longer than PRINT_BUFFER_SIZE prints the fatal text and spins for ever, with
// nothing of that piece written. No state survives a call.
#include "boot/spin.h"
#include "console/console.h"

namespace {
// Opens the image's read-only data (the linker script places .rodata.head first). Its first
// byte is the NUL of the closing write; big-endian or not, every byte of a zero word is 0.
[[gnu::section(".rodata.head"), gnu::used]] alignas(4) const uint32_t closing_nul_word = 0;

// The only text the console owns. Sent without its terminator and without a line feed.
// A named section of its own: the assembler gives plain .rodata a 16-byte alignment and
// pads its size to match, which would put more than the fill to the next word boundary
// between the image's texts.
[[gnu::section(".rodata.lp_print")]] alignas(4) const char fatal_text[] =
    "fatal error in lp_Print!";
constexpr int32_t FATAL_TEXT_LENGTH = sizeof(fatal_text) - 1;
static_assert(FATAL_TEXT_LENGTH == 24);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// noinline: stays a routine of its own next to console_printf, its one caller here.
[[gnu::noinline]] void lp_Print(const char* fmt, va_list ap) {
  char buffer[PRINT_BUFFER_SIZE];  // one field at a time, never NUL-terminated
  const char* run = fmt;
  for (;;) {
    // Literal run up to the next '%' or the end; sent even when empty.
    const char* p = run;
    while (*p != '\0' && *p != '%') ++p;
    const int32_t run_length = static_cast<int32_t>(p - run);
    if (run_length > PRINT_BUFFER_SIZE) goto fatal;
    console_write(nullptr, run, run_length);
    if (*p == '\0') {
      console_write(nullptr, reinterpret_cast<const char*>(&closing_nul_word), 1);
      return;
    }

    // Conversion: each element is looked for once, in this order; a flag out of its place
    // ends up as the conversion letter and is printed by itself.
    ++p;
    if (*p == 'l') ++p;  // accepted and ignored: every slot is 32 bits
    int32_t left_adjust = 0;
    if (*p == '-') {
      left_adjust = 1;
      ++p;
    }
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    // The width wraps around on overflow, without any test; unsigned arithmetic keeps
    // that defined, the result is then read as a signed number.
    uint32_t width_bits = 0;
    while (is_digit(*p)) width_bits = width_bits * 10 + static_cast<uint32_t>(*p++ - '0');
    const int32_t width = static_cast<int32_t>(width_bits);
    if (*p == '.') {  // precision: read and dropped
      ++p;
      while (is_digit(*p)) ++p;
    }
    const char letter = *p;
    // A format that ends inside a conversion resumes at its NUL: an empty run, then the end.
    run = letter == '\0' ? p : p + 1;

    // Which conversion: a base for the numeric ones, 0 for "c", "s" and everything else.
    // If-chains rather than a switch, so the compiler has no reason to put a table into the
    // read-only data. Lower-casing folds "O", "D", "U" and "X" into their pairs.
    const char lower = static_cast<char>(letter | 0x20);
    uint32_t base = 0;
    if (letter == 'b')
      base = 2;
    else if (lower == 'o')
      base = 8;
    else if (lower == 'd' || lower == 'u')
      base = 10;
    else if (lower == 'x')
      base = 16;

    // "%c" is a string field of one character (which may be NUL), so both share the
    // length rule max(width, n). A width that wrapped negative thus counts as no width for
    // "%c" too: the bare character, and nothing outside the buffer.
    // The character of "%c" stays in a register (no local whose address is taken: this
    // frame lies under every print).
    const char* text = nullptr;
    int32_t n = 1;
    uint32_t slot = 0;
    if (letter == 's') {
      text = va_arg(ap, const char*);  // not checked: a bad address faults like any load
      n = 0;
      while (text[n] != '\0') ++n;
    } else if (letter == 'c' || base != 0) {
      slot = va_arg(ap, uint32_t);
    } else {
      // Not a conversion: that one byte of the format, flags and width dropped. The
      // format's own NUL prints nothing here; the next run then ends the format.
      if (letter != '\0') console_write(nullptr, p, 1);
      continue;
    }

    // The one length test of every field, made before anything of it is written. A
    // number's text is at most 33 bytes, so its field outgrows the buffer exactly when its
    // width does (n is 1 there, which changes nothing).
    int32_t field_length = width > n ? width : n;
    if (field_length > PRINT_BUFFER_SIZE) goto fatal;

    if (base != 0) {
      int32_t negative = 0;
      if (lower == 'd' && static_cast<int32_t>(slot) < 0) {
        negative = 1;
        slot = 0u - slot;  // the most negative number passes as 2^31
      }
      field_length = format_number(buffer, slot, base, negative, width, left_adjust, pad,
                                   letter == 'X');
    } else {
      for (int32_t i = 0; i < field_length; ++i) buffer[i] = ' ';
      char* dst = left_adjust ? buffer : buffer + (field_length - n);
      if (text) {
        for (int32_t i = 0; i < n; ++i) dst[i] = text[i];
      } else {
        dst[0] = static_cast<char>(slot);  // "%c" sends the slot's low-order byte
      }
    }
    console_write(nullptr, buffer, field_length);
  }

  // The one exit that does not return. Kept inside lp_Print rather than in a helper, so
  // that the path needs no stack frame beyond lp_Print's own.
fatal:
  console_write(nullptr, fatal_text, FATAL_TEXT_LENGTH);
  spin_forever();
}

void console_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  lp_Print(fmt, ap);
  va_end(ap);
}
