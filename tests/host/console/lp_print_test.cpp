// lp_Print through console_printf, seen as bytes on the recording UART: conversions,
// flags and widths as parsed, the 256-byte limit on every kind of piece, wrapping widths,
// and the fatal path (its text, then spin_forever, nothing of the failing piece).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "boot/memory_map.h"
#include "console/console.h"
#include "tests/host/console/uart_fixture.h"

using host_board::uart;
using namespace std::string_literals;

namespace {

// The text carries no line feed, so no carriage return is added and tests can compare the whole
// wire against it.
const std::string FATAL = "fatal error in lp_Print!";

// `wire` holds all that the UART has recorded since its last reset, not just one call's output, so
// a test that prints several times and compares each result resets in between.
struct Printed {
  std::string wire;
  bool spun;
};

template <typename... Args>
Printed print(const char* format, Args... args) {
  // The exception ends a call that would otherwise never return. Anything else thrown, such as
  // host_board::Stuck, is not caught here and fails the test.
  bool spun = false;
  try {
    console_printf(format, args...);
  } catch (const host_board::Spun&) {
    spun = true;
  }
  // The wire is read after the catch, so bytes sent before the spin are still reported.
  return {uart().wire(), spun};
}

class PrintTest : public UartTest {};

// --- one format, one kind of argument: tables ------------------------------------------

struct IntCase {
  const char* format;
  // Signed values are stored as their two's complement bits, and the conversion in the format
  // decides how they read.
  uint32_t arg;
  std::string wire;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type.
void PrintTo(const IntCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.format)) << " with " << c.arg;
}

class PrintIntTest : public PrintTest, public testing::WithParamInterface<IntCase> {};

TEST_P(PrintIntTest, Wire) {
  const Printed p = print(GetParam().format, GetParam().arg);
  EXPECT_FALSE(p.spun);
  EXPECT_EQ(p.wire, GetParam().wire);
}

// Subtraction wraps modulo 2^32: minus(42) is 0xFFFFFFD6, which %d prints as -42. A plain -42 in
// the braces of IntCase would be a narrowing error.
constexpr uint32_t minus(uint32_t v) { return 0u - v; }

// An l comes before the flags, so "%l-5d" is a left-adjusted field of five. In "%005d" the first 0
// is the pad flag and 05 the width; in "%00d" the width is 0, so nothing is filled. The precision
// in "%5.3d" is parsed but adds no zeros, and after a minus the zero flag does not change the
// space padding.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PrintIntTest,
    testing::Values(
        IntCase{"Starting kernel at %08x...\n\n", KERNEL_LOAD_ADDR,
                "Starting kernel at 80060000...\n\r\n\r"},
        IntCase{"%d", 0x80000000u, "-2147483648"},
        IntCase{"%u", 0xFFFFFFFFu, "4294967295"},
        IntCase{"%D", 0xFFFFFFFFu, "-1"},
        IntCase{"%U", 0xFFFFFFFFu, "4294967295"},
        IntCase{"%O", 8, "10"},
        IntCase{"%05d", minus(42), "-0042"},
        IntCase{"%5d]", minus(42), "  -42]"},
        IntCase{"%-5d]", minus(42), "-42  ]"},
        IntCase{"%5.3d", 7, "    7"},
        IntCase{"%005d", 7, "00007"},
        IntCase{"%00d", 7, "7"},
        IntCase{"%-05d]", 7, "7    ]"},
        IntCase{"%lx", 0x1234, "1234"},
        IntCase{"%l-5d]", 7, "7    ]"},
        IntCase{"%X", 0xBEEF, "BEEF"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// A flag out of its place, or any byte that is no conversion, prints by itself and leaves
// the argument for the next conversion.
INSTANTIATE_TEST_SUITE_P(
    NotConversions, PrintIntTest,
    testing::Values(
        IntCase{"%08lx", 0x1234, "lx"},
        IntCase{"%-l5d]", 7, "l5d]"},
        IntCase{"%0-5d", 7, "-5d"},
        IntCase{"%5-d", 7, "-d"},
        IntCase{"%..d", 7, ".d"},
        IntCase{"%ll", 7, "l"},
        IntCase{"%5%%d", 7, "%7"},
        IntCase{"%B%d", 5, "B5"},
        IntCase{"%i%p%d", 5, "ip5"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// The zero flag does not apply to characters, which are padded with spaces, and only the low byte
// of the argument counts: 0x141 prints as 0x41. A NUL is dropped only when it is the whole piece;
// with a width of 2 it goes out beside its space. Those expected strings need the s suffix, or
// they would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Characters, PrintIntTest,
    testing::Values(
        IntCase{"%3c", 0x41, "  A"},
        IntCase{"%03c", 0x41, "  A"},
        IntCase{"%-3c]", 0x41, "A  ]"},
        IntCase{"%c", 0x141, "A"},
        IntCase{"%c", 0, ""},  // a write of one NUL, dropped by the sink
        IntCase{"%1c", 0, ""},
        IntCase{"%-c", 0, ""},
        IntCase{"%2c", 0, " \0"s},
        IntCase{"%-2c", 0, "\0 "s},
        IntCase{"%c", '\n', "\n\r"},
        IntCase{"%-256c", 0x41, "A" + std::string(255, ' ')},
        // Widths that wrap negative: the bare character (our choice for "%c").
        IntCase{"%3000000000c", 0x41, "A"},
        IntCase{"%-3000000000c]", 0x41, "A]"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// The limit of 256 applies to the width after wrapping, so these huge numbers are not fatal:
// 3000000000 becomes -1294967296 and 4294967296 becomes 0. The last row does not wrap: 255 spaces
// and one digit make exactly 256 bytes, the longest field that passes.
INSTANTIATE_TEST_SUITE_P(
    WrappingWidths, PrintIntTest,
    testing::Values(
        IntCase{"%4294967297d", 7, "7"},   // 2^32 + 1 wraps to 1
        IntCase{"%3000000000d", 7, "7"},   // wraps negative: no fill
        IntCase{"%4294967296x]", 0xA, "a]"},
        IntCase{"%256d", 5, std::string(255, ' ') + "5"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

struct StringCase {
  const char* format;
  // Must not be null, because PrintTo builds a std::string from it.
  const char* arg;
  std::string wire;
};
void PrintTo(const StringCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.format)) << " with "
      << testing::PrintToString(std::string(c.arg));
}

class PrintStringTest : public PrintTest, public testing::WithParamInterface<StringCase> {};

TEST_P(PrintStringTest, Wire) {
  const Printed p = print(GetParam().format, GetParam().arg);
  EXPECT_FALSE(p.spun);
  EXPECT_EQ(p.wire, GetParam().wire);
}

// A precision does not cut the string, and a zero flag still pads with spaces. A line feed inside
// the argument gets its carriage return just as one in the format does.
INSTANTIATE_TEST_SUITE_P(
    Strings, PrintStringTest,
    testing::Values(
        StringCase{"%s", "", ""},
        StringCase{"%3s", "", "   "},
        StringCase{"%05s", "abc", "  abc"},
        StringCase{"%.2s", "abcdef", "abcdef"},
        StringCase{"%-5s]", "ab", "ab   ]"},
        StringCase{"%s", "a\nb", "a\n\rb"},
        StringCase{"%1s", "abc", "abc"},
        StringCase{"%3000000000s", "ab", "ab"},
        StringCase{"<%s>", "\xe9t\xe9", "<\xe9t\xe9>"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

struct LiteralCase {
  const char* format;
  std::string wire;
};
void PrintTo(const LiteralCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.format));
}

class PrintLiteralTest : public PrintTest, public testing::WithParamInterface<LiteralCase> {};

TEST_P(PrintLiteralTest, Wire) {
  const Printed p = print(GetParam().format);
  EXPECT_FALSE(p.spun);
  EXPECT_EQ(p.wire, GetParam().wire);
}

// A format that ends inside a conversion prints only what came before the percent sign. In the
// last row the given carriage return passes unchanged and the line feed gains one of its own.
INSTANTIATE_TEST_SUITE_P(
    Literals, PrintLiteralTest,
    testing::Values(
        LiteralCase{"", ""},
        LiteralCase{"100%%\n", "100%\n\r"},
        LiteralCase{"abc%", "abc"},
        LiteralCase{"abc%-", "abc"},
        LiteralCase{"abc%5", "abc"},
        LiteralCase{"abc%.", "abc"},
        LiteralCase{"abc%l", "abc"},
        LiteralCase{"\r\n\x80\xff", "\r\n\r\x80\xff"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// --- several arguments ------------------------------------------------------------------

TEST_F(PrintTest, MixedConversionsTakeTheirArgumentsInOrder) {
  EXPECT_EQ(print("%d %s %c %x", 1, "two", 0x5A, 0xFF).wire, "1 two Z ff");
}

TEST_F(PrintTest, EveryNumericConversionOfTheSameNumber) {
  EXPECT_EQ(print("%x %X %o %b %u %d", 255, 255, 255, 255, 255, 255).wire,
            "ff FF 377 11111111 255 255");
}

TEST_F(PrintTest, SixArgumentsReachBeyondTheRegisterSlots) {
  // With the format this makes seven arguments; under the x86-64 System V convention, for one, six
  // go in registers and the last on the stack.
  EXPECT_EQ(print("%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6).wire, "1 2 3 4 5 6");
}

TEST_F(PrintTest, AnEmptyFormatTouchesNoRegister) {
  print("");
  // The accesses are checked rather than the wire, since a status read without a store would leave
  // the wire empty too.
  EXPECT_TRUE(uart().accesses().empty());
}

// A format that ends inside a conversion stops at its NUL: the format is placed right
// before an inaccessible page, so reading one byte past its NUL would fault.
TEST_F(PrintTest, NoByteAfterTheFormatsNulIsRead) {
  GuardedBytes memory;
  const LiteralCase cases[] = {{"abc%", "abc"}, {"abc%-", "abc"}, {"abc%05", "abc"},
                               {"abc%5.", "abc"}, {"abc%l", "abc"}, {"%", ""},
                               {"abc", "abc"}};
  for (const LiteralCase& c : cases) {
    uart().reset();
    // The added 1 copies the NUL as well, making it the last readable byte: "abc%" takes five
    // bytes, ending at the guard.
    const std::string bytes(c.format, std::char_traits<char>::length(c.format) + 1);
    EXPECT_EQ(print(memory.place(bytes.data(), bytes.size())).wire, c.wire) << c.format;
  }
}

// --- the 256-byte limit -------------------------------------------------------------------

TEST_F(PrintTest, ALiteralRunOf256BytesGoesOutWhole) {
  const std::string run(256, 'a');
  const Printed p = print(run.c_str());
  EXPECT_FALSE(p.spun);
  EXPECT_EQ(p.wire, run);
}

TEST_F(PrintTest, ALiteralRunOf257BytesSendsOnlyTheFatalText) {
  // The temporary string lives until the full expression ends, so the format pointer stays valid
  // throughout the call.
  const Printed p = print(std::string(257, 'a').c_str());
  EXPECT_TRUE(p.spun);
  EXPECT_EQ(p.wire, FATAL);
}

TEST_F(PrintTest, AStringOf256BytesGoesOutWhole) {
  const std::string s(256, 's');
  const Printed p = print("%s", s.c_str());
  EXPECT_FALSE(p.spun);
  EXPECT_EQ(p.wire, s);
}

TEST_F(PrintTest, FieldsLongerThan256BytesAreFatal) {
  const std::string long_string(257, 's');
  // Each lambda may call a different instantiation of print, so std::function gives them one type
  // for the table. The last one captures long_string by reference, which outlives the loop.
  const std::pair<const char*, std::function<Printed()>> cases[] = {
      {"%257d", [] { return print("%257d", 5); }},
      {"%-257x", [] { return print("%-257x", 5); }},
      {"%0257b", [] { return print("%0257b", 5); }},
      {"%257o", [] { return print("%257o", 5); }},
      {"%257u", [] { return print("%257u", 5); }},
      {"%257X", [] { return print("%257X", 5); }},
      {"%257c", [] { return print("%257c", 0x41); }},
      {"%-257c", [] { return print("%-257c", 0x41); }},
      {"%257s", [] { return print("%257s", "ab"); }},
      {"%s of 257 bytes", [&] { return print("%s", long_string.c_str()); }},
  };
  for (const auto& [what, run] : cases) {
    // Without this reset, the second case would find the fatal text on the wire twice.
    uart().reset();
    const Printed p = run();
    EXPECT_TRUE(p.spun) << what;
    EXPECT_EQ(p.wire, FATAL) << what;
  }
}

TEST_F(PrintTest, WhatWentOutBeforeTheFatalPieceStaysOut) {
  // This makes two pieces: the number is sent before the run of 257 bytes is found too long.
  const std::string format = "%d" + std::string(257, 't');
  const Printed p = print(format.c_str(), 5);
  EXPECT_TRUE(p.spun);
  EXPECT_EQ(p.wire, "5" + FATAL);
}

TEST_F(PrintTest, TheFatalPathEndsInSpinForever) {
  // The padded field counts, not the string: "x" is one byte, but its field of 300 exceeds 256.
  print("ab%300s", "x");
  EXPECT_EQ(uart().spins(), 1);
  EXPECT_EQ(uart().wire(), "ab" + FATAL);
}

}  // namespace
