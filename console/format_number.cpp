// Number formatter of the format engine: one 32-bit number becomes one padded text field.
//
// Entered only by lp_Print, with its scratch buffer, a base from 2 to 16 and, for a negative
// signed number, the magnitude with `negative` set. Writes buffer[0 .. W-1] (no terminator)
// and returns W; reads and writes nothing else and keeps no state. The caller guarantees
// room for W bytes (W <= max(width, 33)). A base outside 2..16 is not supported: 0 or 1
// would never end the digit loop, and no caller passes one.
#include "console/console.h"

int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative,
                      int32_t width, int32_t left_adjust, char pad, int32_t upper_case) {
  // The field is built back to front (digits least significant first, then the sign, then
  // the fill) and one reversal at the end puts it into reading order.
  char* p = buffer;

  // Digits: at least one, so 0 gives "0". Characters are computed, not looked up, so the
  // image carries no digit table; one divu gives both remainder and quotient.
  const char letters = upper_case ? 'A' - 10 : 'a' - 10;
  for (;;) {
    const uint32_t digit = value % base;
    *p++ = static_cast<char>(digit + (digit < 10 ? '0' : letters));
    if (value < base) break;
    value /= base;
  }
  if (negative) *p++ = '-';

  const int32_t text_length = static_cast<int32_t>(p - buffer);
  const int32_t field_length = text_length < width ? width : text_length;
  char* end = buffer + field_length;
  char* last;  // last byte of the part that gets reversed
  if (left_adjust) {
    // Spaces whatever `pad` says; only the text is reversed, the spaces stay behind it.
    last = p - 1;
    while (p < end) *p++ = ' ';
  } else {
    if (negative && pad == '0') {
      // Zeros belong between sign and digits: the sign moves to the far end (the front
      // after reversal) and the zeros fill from where it stood.
      --p;
      *--end = '-';
    }
    while (p < end) *p++ = pad;
    last = buffer + field_length - 1;  // the whole field: the fill comes to the front
  }

  for (char* first = buffer; first < last; ++first, --last) {
    const char t = *first;
    *first = *last;
    *last = t;
  }
  return field_length;
}
