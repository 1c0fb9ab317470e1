// Numbers, files and the RAM rule at the host commands' edge; see cli.h.
#include "tools/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

// The whole text must be digits: a sign, a space or a suffix such as the M of 64M gives nullopt. A
// leading zero does not mean octal, so 010 is ten.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  unsigned base = 10;
  // A bare 0x is too short to count as hexadecimal; it stays decimal and is refused at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    // Tested before multiplying, since unsigned arithmetic would wrap silently. In decimal with v
    // at 1844674407370955161, a next digit of 5 just fits and 6 is refused.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;  // would not fit in 64 bits
    v = v * base + d;
  }
  return v;
}

uint64_t number(const std::string& name, std::string_view text, uint64_t min, uint64_t max,
                const std::string& range) {
  const std::optional<uint64_t> v = parse_unsigned(text);
  // Text that does not parse and a value outside min to max, both inclusive, end in the same
  // message.
  if (!v || *v < min || *v > max)
    throw UsageError(name + " must be " + range + ", not " + (text.empty() ? "empty" : std::string(text)));
  return *v;
}

std::string ram_rule(const std::string& name, std::string_view given) {
  return name + " must be a multiple of " + std::to_string(RAM_PAGE) + " from " + std::to_string(RAM_PAGE) +
         " to " + std::to_string(RAM_LIMIT) +
         " bytes (384 MiB: the SoC's registers begin at physical 0x18000000), not " +
         (given.empty() ? "empty" : std::string(given));
}

uint32_t ram_size(const std::string& name, std::string_view text) {
  const std::optional<uint64_t> v = parse_unsigned(text);
  if (!v || !ram_size_ok(*v)) throw UsageError(ram_rule(name, text));
  return uint32_t(*v);
}

// Empty items are kept: 1,,3,4 gives four with the second empty, and an empty list gives one empty
// item.
std::vector<std::string> split_commas(std::string_view list) {
  std::vector<std::string> items{""};
  for (char ch : list) {
    if (ch == ',') items.emplace_back();
    else items.back() += ch;
  }
  return items;
}

std::string reason(int error_number) { return std::strerror(error_number); }

std::vector<uint8_t> read_file(const std::string& path) {
  auto fail = [&](int e) { return std::runtime_error("cannot read " + path + ": " + reason(e)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  struct stat st;
  // Opening a directory read-only succeeds, so it is refused here.
  const int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (e != 0) {
    ::close(fd);
    throw fail(e);
  }
  std::vector<uint8_t> bytes;
  // The size only saves reallocations; the loop below reads until end of file whatever it says.
  if (S_ISREG(st.st_mode)) bytes.reserve(size_t(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      throw fail(e);
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace cli
