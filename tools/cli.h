// What the host commands (mkimage, boardsim) share at their edge with the user: reading
// numbers and files given on the command line, and the board's RAM rule. Every failure is
// a sentence that names the option or the file and says what it must be; the commands
// print it after their own name.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A command line the command cannot take: exit status 64 (EX_USAGE).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A decimal or 0x-hex number with no sign, blank or suffix, that fits in 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text);

// The value of option `name` (e.g. "--lc") in [min, max]. Throws UsageError with
// "<name> must be <range>, not <text>" when the text is not such a number; `range` says
// the allowed values in words (e.g. "0 to 8 (lc + lp <= 4 with liblzma's encoder)").
uint64_t number(const std::string& name, std::string_view text, uint64_t min, uint64_t max,
                const std::string& range);

// The items of a comma-separated list, empty ones included ("" is one empty item).
std::vector<std::string> split_commas(std::string_view list);

// The board's RAM, from physical 0: whole 4 KiB pages, and below physical 0x18000000,
// where the SoC's registers begin in the address map.
constexpr uint32_t RAM_PAGE = 0x1000;
constexpr uint32_t RAM_LIMIT = 0x18000000u;  // 384 MiB
constexpr bool ram_size_ok(uint64_t bytes) {
  return bytes >= RAM_PAGE && bytes <= RAM_LIMIT && bytes % RAM_PAGE == 0;
}
// The sentence for a RAM size that breaks the rule, e.g. "--ram must be a multiple of 4096
// from 4096 to 402653184 (...), not 5000". `given` is the value as the user wrote it.
std::string ram_rule(const std::string& name, std::string_view given);
// The value of a RAM option; throws UsageError with ram_rule().
uint32_t ram_size(const std::string& name, std::string_view text);

// The whole file. Throws std::runtime_error("cannot read <path>: <the system's reason>"),
// a directory included ("Is a directory").
std::vector<uint8_t> read_file(const std::string& path);

// The system's reason for the last failed call, as strerror gives it.
std::string reason(int error_number);

}  // namespace cli
