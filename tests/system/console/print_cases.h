// The console path's target cases: what the firmware main (print_main.cpp) prints through
// console_printf on the simulated CPU, and what the host-side test (console_target_test.cpp)
// expects on the wire. One table, included by both builds: the firmware reads the format and
// the arguments, the test reads the format and the expected bytes.
//
// The formats and expected bytes are those of the host tables (tests/host/console/
// lp_print_test.cpp) and the console's documented edge cases, plus
// calls with many argument words, which only the target's o32 calls can show.
//
// Freestanding: plain C++ types only, no library beyond <cstdint>.
#pragma once
#include <cstdint>

namespace console_target {

// The boot argument a0 chooses what the main does.
//   kModeTable            every entry of kPrintCases, each after a marker, one last marker,
//                         then spin in the main
//   kModeBufferProbe      "%-256c" with 'Q' (kBufferProbe), then spin in the main
//   kModeFatal + i        kFatalLead, then kFatalCases[i] (which never returns), then
//                         kAfterFatal and spin in the main (reached only if lp_Print returned)
//   anything else         kUnknownMode, then spin in the main
constexpr uint32_t kModeTable = 0;
constexpr uint32_t kModeBufferProbe = 1;
constexpr uint32_t kModeFatal = 0x100;

// The marker that the main prints before each case and after the last: a literal run of one
// byte that no case sends. It splits the wire and the UART trace into one segment per case.
constexpr char kMarkerByte = '\x1e';
constexpr const char* kMarker = "\x1e";

constexpr const char* kBufferProbe = "%-256c";
constexpr uint32_t kBufferProbeChar = 'Q';
constexpr const char* kFatalLead = "before the fatal piece\n";
constexpr const char* kAfterFatal = "\nSystem halted!\n";
constexpr const char* kUnknownMode = "unknown mode\n";
constexpr const char* kFatalText = "fatal error in lp_Print!";

// What a case passes after the format.
enum class Args : uint32_t {
  None,    // the format alone
  Number,  // one slot: `number`
  String,  // one slot: `string`, an address in the image's read-only data
  Call,    // a call of the main with many argument words: Call number `number` (print_main.cpp)
};

struct PrintCase {
  const char* format;
  Args args;
  uint32_t number;
  const char* string;
  const char* wire;     // bytes on the wire, NULs included
  uint32_t wire_size;
};

// Numbered calls with many argument words (o32: the format and three slots in a0..a3, the
// rest on the caller's stack above its 16-byte save area).
enum Call : uint32_t {
  kSixNumbers,        // 7 words
  kMixed,             // 5 words
  kSameNumber,        // 7 words
  kEveryConversion,   // 12 words, a string address among the stack slots
  kFlagsAndWidths,    // 10 words
};

constexpr uint32_t minus(uint32_t v) { return 0u - v; }

#define CT_X15(s) s s s s s s s s s s s s s s s
#define CT_X16(s) CT_X15(s) s
#define CT_X256(s) CT_X16(CT_X16(s))
#define CT_X255(s) CT_X15(CT_X16(s)) CT_X15(s)
// A wire: the literal and its length without the literal's own terminator.
#define CT_WIRE(s) s, sizeof(s) - 1

constexpr PrintCase kPrintCases[] = {
    // --- numbers (host table "Numbers") ---
    {"Starting kernel at %08x...\n\n", Args::Number, 0x80060000u, nullptr,
     CT_WIRE("Starting kernel at 80060000...\n\r\n\r")},
    {"%d", Args::Number, 0x80000000u, nullptr, CT_WIRE("-2147483648")},
    {"%u", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("4294967295")},
    {"%D", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("-1")},
    {"%U", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("4294967295")},
    {"%O", Args::Number, 8, nullptr, CT_WIRE("10")},
    {"%05d", Args::Number, minus(42), nullptr, CT_WIRE("-0042")},
    {"%5d]", Args::Number, minus(42), nullptr, CT_WIRE("  -42]")},
    {"%-5d]", Args::Number, minus(42), nullptr, CT_WIRE("-42  ]")},
    {"%5.3d", Args::Number, 7, nullptr, CT_WIRE("    7")},
    {"%005d", Args::Number, 7, nullptr, CT_WIRE("00007")},
    {"%00d", Args::Number, 7, nullptr, CT_WIRE("7")},
    {"%-05d]", Args::Number, 7, nullptr, CT_WIRE("7    ]")},
    {"%lx", Args::Number, 0x1234, nullptr, CT_WIRE("1234")},
    {"%l-5d]", Args::Number, 7, nullptr, CT_WIRE("7    ]")},
    {"%X", Args::Number, 0xBEEF, nullptr, CT_WIRE("BEEF")},
    {"%x", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("ffffffff")},
    {"%b", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("11111111111111111111111111111111")},
    {"%o", Args::Number, 0xFFFFFFFFu, nullptr, CT_WIRE("37777777777")},
    {"%012d", Args::Number, 0x80000000u, nullptr, CT_WIRE("-02147483648")},
    {"%d", Args::Number, 0, nullptr, CT_WIRE("0")},
    // --- no conversion: printed by itself, the argument kept (host "NotConversions") ---
    {"%08lx", Args::Number, 0x1234, nullptr, CT_WIRE("lx")},
    {"%-l5d]", Args::Number, 7, nullptr, CT_WIRE("l5d]")},
    {"%0-5d", Args::Number, 7, nullptr, CT_WIRE("-5d")},
    {"%5-d", Args::Number, 7, nullptr, CT_WIRE("-d")},
    {"%..d", Args::Number, 7, nullptr, CT_WIRE(".d")},
    {"%ll", Args::Number, 7, nullptr, CT_WIRE("l")},
    {"%5%%d", Args::Number, 7, nullptr, CT_WIRE("%7")},
    {"%B%d", Args::Number, 5, nullptr, CT_WIRE("B5")},
    {"%i%p%d", Args::Number, 5, nullptr, CT_WIRE("ip5")},
    // --- characters (host "Characters") ---
    {"%3c", Args::Number, 0x41, nullptr, CT_WIRE("  A")},
    {"%03c", Args::Number, 0x41, nullptr, CT_WIRE("  A")},
    {"%-3c]", Args::Number, 0x41, nullptr, CT_WIRE("A  ]")},
    {"%c", Args::Number, 0x141, nullptr, CT_WIRE("A")},
    {"%c", Args::Number, 0, nullptr, CT_WIRE("")},  // one NUL write, dropped by the sink
    {"%1c", Args::Number, 0, nullptr, CT_WIRE("")},
    {"%-c", Args::Number, 0, nullptr, CT_WIRE("")},
    {"%2c", Args::Number, 0, nullptr, CT_WIRE(" \0")},
    {"%-2c", Args::Number, 0, nullptr, CT_WIRE("\0 ")},
    {"%c", Args::Number, '\n', nullptr, CT_WIRE("\n\r")},
    {"%-256c", Args::Number, 0x41, nullptr, CT_WIRE("A" CT_X255(" "))},
    {"%3000000000c", Args::Number, 0x41, nullptr, CT_WIRE("A")},
    {"%-3000000000c]", Args::Number, 0x41, nullptr, CT_WIRE("A]")},
    // --- widths that wrap around, the widest field (host "WrappingWidths") ---
    {"%4294967297d", Args::Number, 7, nullptr, CT_WIRE("7")},
    {"%3000000000d", Args::Number, 7, nullptr, CT_WIRE("7")},
    {"%4294967296x]", Args::Number, 0xA, nullptr, CT_WIRE("a]")},
    {"%256d", Args::Number, 5, nullptr, CT_WIRE(CT_X255(" ") "5")},
    // --- strings, all in the image's read-only data (host "Strings") ---
    {"%s", Args::String, 0, "", CT_WIRE("")},
    {"%3s", Args::String, 0, "", CT_WIRE("   ")},
    {"%05s", Args::String, 0, "abc", CT_WIRE("  abc")},
    {"%.2s", Args::String, 0, "abcdef", CT_WIRE("abcdef")},
    {"%-5s]", Args::String, 0, "ab", CT_WIRE("ab   ]")},
    {"%s", Args::String, 0, "a\nb", CT_WIRE("a\n\rb")},
    {"%1s", Args::String, 0, "abc", CT_WIRE("abc")},
    {"%3000000000s", Args::String, 0, "ab", CT_WIRE("ab")},
    {"<%s>", Args::String, 0, "\xe9t\xe9", CT_WIRE("<\xe9t\xe9>")},
    {"%s", Args::String, 0, CT_X256("s"), CT_WIRE(CT_X256("s"))},
    // --- literal runs (host "Literals") ---
    {"", Args::None, 0, nullptr, CT_WIRE("")},
    {"100%%\n", Args::None, 0, nullptr, CT_WIRE("100%\n\r")},
    {"abc%", Args::None, 0, nullptr, CT_WIRE("abc")},
    {"abc%-", Args::None, 0, nullptr, CT_WIRE("abc")},
    {"abc%5", Args::None, 0, nullptr, CT_WIRE("abc")},
    {"abc%.", Args::None, 0, nullptr, CT_WIRE("abc")},
    {"abc%l", Args::None, 0, nullptr, CT_WIRE("abc")},
    {"\r\n\x80\xff", Args::None, 0, nullptr, CT_WIRE("\r\n\r\x80\xff")},
    {"\n\n", Args::None, 0, nullptr, CT_WIRE("\n\r\n\r")},
    {CT_X256("a"), Args::None, 0, nullptr, CT_WIRE(CT_X256("a"))},
    // --- many argument words ---
    {"%d %d %d %d %d %d", Args::Call, kSixNumbers, nullptr, CT_WIRE("1 2 3 4 5 6")},
    {"%d %s %c %x", Args::Call, kMixed, nullptr, CT_WIRE("1 two Z ff")},
    {"%x %X %o %b %u %d", Args::Call, kSameNumber, nullptr,
     CT_WIRE("ff FF 377 11111111 255 255")},
    {"%b|%o|%O|%d|%D|%u|%U|%x|%X|%c|%s|%%|%q", Args::Call, kEveryConversion, nullptr,
     CT_WIRE("101|10|11|-10|11|12|13|abc|DEF|Z|str|%|q")},
    {"[%8x][%-8X][%08b][%-6d][%06d][%6u][%-4c][%6s][%-6s]", Args::Call, kFlagsAndWidths,
     nullptr, CT_WIRE("[    beef][BEEF    ][00000101][-42   ][-00042][     7][k   ][   rod][ata   ]")},
};
constexpr uint32_t kPrintCaseCount = sizeof(kPrintCases) / sizeof(kPrintCases[0]);

// The nine places of the length test, and what goes out before the fatal text
// (`wire` is what precedes it; the fatal text itself is not part of the entry).
constexpr PrintCase kFatalCases[] = {
    {CT_X256("a") "a", Args::None, 0, nullptr, CT_WIRE("")},  // a literal run of 257 bytes
    {"%d" CT_X256("t") "t", Args::Number, 5, nullptr, CT_WIRE("5")},
    {"%0257b", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257o", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257O", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257d", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257D", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257u", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257U", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%-257x", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257X", Args::Number, 5, nullptr, CT_WIRE("")},
    {"%257c", Args::Number, 0x41, nullptr, CT_WIRE("")},
    {"%-257c", Args::Number, 0x41, nullptr, CT_WIRE("")},
    {"%257s", Args::String, 0, "ab", CT_WIRE("")},
    {"%s", Args::String, 0, CT_X256("s") "s", CT_WIRE("")},  // a string of 257 bytes
    {"ab%300s", Args::String, 0, "x", CT_WIRE("ab")},
};
constexpr uint32_t kFatalCaseCount = sizeof(kFatalCases) / sizeof(kFatalCases[0]);

#undef CT_X15
#undef CT_X16
#undef CT_X256
#undef CT_X255
#undef CT_WIRE

}  // namespace console_target
