// format_number: the field for each combination of base, sign, width, adjustment, pad
// and letter case, its length, and that nothing beyond the field is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "boot/memory_map.h"
#include "console/console.h"

namespace {

struct NumberCase {
  uint32_t value;
  uint32_t base;
  int32_t negative;
  int32_t width;
  int32_t left_adjust;
  char pad;
  int32_t upper_case;
  std::string field;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "value " << c.value << " base " << c.base << " neg " << c.negative << " width "
      << c.width << " left " << c.left_adjust << " pad '" << c.pad << "' upper "
      << c.upper_case << " -> \"" << c.field << '"';
}

class FormatNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(FormatNumberTest, WritesExactlyTheFieldAndReturnsItsLength) {
  const NumberCase& c = GetParam();
  constexpr char untouched = '~';
  char buffer[PRINT_BUFFER_SIZE + 8];
  for (char& b : buffer) b = untouched;

  const int32_t length = format_number(buffer, c.value, c.base, c.negative, c.width,
                                       c.left_adjust, c.pad, c.upper_case);

  ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
  EXPECT_EQ(std::string(buffer, c.field.size()), c.field);
  for (size_t i = c.field.size(); i < sizeof buffer; ++i)
    ASSERT_EQ(buffer[i], untouched) << "byte " << i << " past the field was written";
}

constexpr uint32_t MAX = 0xFFFFFFFFu;
constexpr uint32_t MIN_MAGNITUDE = 0x80000000u;  // the most negative number's magnitude

// The reference examples of the formatter's behaviour, one per row.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatNumberTest,
    testing::Values(
        NumberCase{0, 10, 0, 0, 0, ' ', 0, "0"},
        NumberCase{42, 10, 0, 5, 0, ' ', 0, "   42"},
        NumberCase{42, 10, 0, 5, 0, '0', 0, "00042"},
        NumberCase{42, 10, 1, 5, 0, ' ', 0, "  -42"},
        NumberCase{42, 10, 1, 5, 0, '0', 0, "-0042"},
        NumberCase{42, 10, 1, 5, 1, ' ', 0, "-42  "},
        NumberCase{42, 10, 0, 5, 1, '0', 0, "42   "},
        NumberCase{42, 10, 1, 2, 0, '0', 0, "-42"},
        NumberCase{42, 10, 0, -5, 0, ' ', 0, "42"},
        NumberCase{MIN_MAGNITUDE, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        NumberCase{MIN_MAGNITUDE, 10, 1, 12, 0, '0', 0, "-02147483648"},
        NumberCase{MAX, 10, 0, 0, 0, ' ', 0, "4294967295"},
        NumberCase{MAX, 8, 0, 5, 0, '0', 0, "37777777777"},
        NumberCase{5, 2, 0, 8, 0, '0', 0, "00000101"},
        NumberCase{0x1f, 16, 0, 8, 1, '0', 0, "1f      "},
        NumberCase{255, 16, 0, 1, 0, ' ', 0, "ff"},
        NumberCase{255, 16, 0, 0, 0, ' ', 1, "FF"},
        NumberCase{KERNEL_LOAD_ADDR, 16, 0, 8, 0, '0', 0, "80060000"}));

INSTANTIATE_TEST_SUITE_P(
    Edges, FormatNumberTest,
    testing::Values(
        // Zero has one digit in every base.
        NumberCase{0, 2, 0, 0, 0, ' ', 0, "0"},
        NumberCase{0, 8, 0, 0, 0, ' ', 0, "0"},
        NumberCase{0, 16, 0, 0, 0, ' ', 1, "0"},
        NumberCase{0, 10, 0, 5, 0, '0', 0, "00000"},
        // Widths that ask for no fill never cut the text.
        NumberCase{12345, 10, 0, 3, 0, '0', 0, "12345"},
        NumberCase{12345, 10, 1, INT32_MIN, 0, '0', 0, "-12345"},
        NumberCase{42, 10, 1, 3, 0, '0', 0, "-42"},
        NumberCase{42, 10, 1, 4, 0, '0', 0, "-042"},
        NumberCase{42, 10, 1, 3, 1, ' ', 0, "-42"},
        // The sign goes wherever `negative` asks, even on zero.
        NumberCase{0, 10, 1, 0, 0, ' ', 0, "-0"},
        NumberCase{0, 10, 1, 4, 0, '0', 0, "-000"},
        // Any other pad byte is used as it is; left adjustment still pads with spaces.
        NumberCase{42, 10, 0, 5, 0, '*', 0, "***42"},
        NumberCase{42, 10, 1, 5, 0, '*', 0, "**-42"},
        NumberCase{42, 10, 1, 5, 1, '*', 0, "-42  "},
        // The longest texts of each base, and letter case.
        NumberCase{MAX, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        NumberCase{MAX, 16, 0, 0, 0, ' ', 0, "ffffffff"},
        NumberCase{MAX, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
        NumberCase{0xABCDEF, 16, 0, 0, 0, ' ', 0, "abcdef"},
        NumberCase{0x9A, 16, 0, 0, 0, ' ', 1, "9A"},
        NumberCase{255, 10, 0, 0, 0, ' ', 1, "255"},
        NumberCase{MAX, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
        // The widest field that fits the engine's buffer.
        NumberCase{5, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "5"},
        NumberCase{5, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "5"},
        NumberCase{5, 10, 0, 256, 1, ' ', 0, "5" + std::string(255, ' ')}));

}  // namespace
