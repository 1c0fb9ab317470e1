// A firmware main routine for the console path's target tests: linked after startup in
// place of the loader's own main, it prints the cases of print_cases.h through the real
// console_printf on the simulated CPU, then halts.
//
// startup jumps here with the boot arguments in a0..a3 and sp at _stack_top - 16; a0 picks
// the mode (print_cases.h). Every print call is made from this routine's own frame (the
// helper below is forced inline), so the caller's sp is the same for all of them and the
// test can tell the print path's stack use from this routine's.
#include <cstdint>

#include "boot/spin.h"
#include "console/console.h"
#include "tests/system/console/print_cases.h"

using namespace console_target;

namespace {

[[gnu::always_inline]] inline void print_case(const PrintCase& c) {
  switch (c.args) {
    case Args::None:
      console_printf(c.format);
      break;
    case Args::Number:
      console_printf(c.format, c.number);
      break;
    case Args::String:
      console_printf(c.format, c.string);
      break;
    case Args::Call:
      if (c.number == kSixNumbers) {
        console_printf(c.format, 1, 2, 3, 4, 5, 6);
      } else if (c.number == kMixed) {
        console_printf(c.format, 1, "two", 0x5A, 0xFF);
      } else if (c.number == kSameNumber) {
        console_printf(c.format, 255, 255, 255, 255, 255, 255);
      } else if (c.number == kEveryConversion) {
        console_printf(c.format, 5u, 8u, 9u, -10, 11u, 12u, 13u, 0xABCu, 0xDEFu, 'Z', "str");
      } else if (c.number == kFlagsAndWidths) {
        console_printf(c.format, 0xBEEFu, 0xBEEFu, 5u, -42, -42, 7u, 'k', "rod", "ata");
      }
      break;
  }
}

}  // namespace

extern "C" [[noreturn]] void unpack_and_start(uint32_t mode, uint32_t, uint32_t, uint32_t) {
  if (mode == kModeTable) {
    for (uint32_t i = 0; i < kPrintCaseCount; ++i) {
      console_printf(kMarker);
      print_case(kPrintCases[i]);
    }
    console_printf(kMarker);
  } else if (mode == kModeBufferProbe) {
    console_printf(kBufferProbe, kBufferProbeChar);
  } else if (mode - kModeFatal < kFatalCaseCount) {
    console_printf(kFatalLead);
    print_case(kFatalCases[mode - kModeFatal]);  // prints the fatal text and spins
    console_printf(kAfterFatal);                 // only if lp_Print came back
  } else {
    console_printf(kUnknownMode);
  }
  spin_forever();
}
