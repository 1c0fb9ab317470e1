// Hostile stream headers on the whole boot, in images made past the image build's refusals:
// every properties byte the format forbids, sizes that do not fit below the loader, a high
// half of the size that must be ignored, and streams too short for their header or for the
// range decoder's start. Each ends exactly as the loader promises, console byte for byte,
// with every load and store checked, entered at the load address and at the link address.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "boot/memory_map.h"
#include "lzma_writer/lzma_writer.h"
#include "tests/system/reliability/strict_boot.h"

namespace strict {
void PrintTo(Where w, std::ostream* os) { *os << (w == Where::LoadAddress ? "load address" : "link address"); }
}  // namespace strict

namespace {

using boardsim::CacheEvent;
using boardsim::End;
using strict::Where;

const char* where_name(Where w) { return w == Where::LoadAddress ? "load" : "link"; }

// Each test runs twice: entered at the load address, as the firmware does, and placed and
// entered at the link address, where no read of startup's source is allowed either.
class HostileHeader : public testing::TestWithParam<Where> {};
INSTANTIATE_TEST_SUITE_P(EnteredAt, HostileHeader, testing::Values(Where::LoadAddress, Where::LinkAddress),
                         [](const testing::TestParamInfo<Where>& p) {
                           return std::string(where_name(p.param)) + "_address";
                         });

// A small well-formed stream: n literals, exact size unless another size field is given.
std::vector<uint8_t> literals(uint32_t n, std::optional<uint64_t> size_field = {}, bool end_marker = false) {
  lzma_test::LzmaWriter w(3, 0, 2);
  for (uint32_t i = 0; i < n; ++i) w.literal(uint8_t(i * 37 + 11));
  if (end_marker) w.end_marker();
  return w.stream(size_field.value_or(n));
}

std::vector<uint8_t> expected_content(uint32_t n) {
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(i * 37 + 11);
  return out;
}

// A halt: in system_halt's loop, nothing decoded into the output region, no cache line touched.
void expect_clean_halt(const strict::Boot& b, const std::string& console) {
  EXPECT_EQ(b.r.end, End::Halt) << strict::describe(b.r);
  EXPECT_EQ(b.r.console, strict::wire(console));
  EXPECT_TRUE(b.r.clean()) << strict::describe(b.r);
  EXPECT_LT(b.r.pc - b.sym.at("system_halt"), 0x40u) << std::hex << b.r.pc;
  if (b.r.end == End::Halt) {
    EXPECT_TRUE(b.output_flush().empty());
  }
}

TEST_P(HostileHeader, EveryPropertiesByteFrom225To255IsRefusedOnceTheWholeHeaderIsRead) {
  const std::vector<uint8_t> good = literals(40);
  const Where where = GetParam();
  for (unsigned props = 225; props <= 255; ++props) {
    SCOPED_TRACE("properties " + std::to_string(props));
    std::vector<uint8_t> s = good;
    s[0] = uint8_t(props);
    // Every other one also states a size too large: the properties are tested first.
    const uint64_t size = props % 2 ? ~0ull : 0x00000000DEAD0028ull;
    for (int i = 0; i < 8; ++i) s[5 + i] = uint8_t(size >> (8 * i));
    strict::Boot b = strict::boot(s, "props-" + std::to_string(props) + "-" + where_name(where), where);
    expect_clean_halt(b, strict::kBadProperties);

    // unpack_state: the header was read whole and its size kept; nothing split or decoded.
    const uint32_t st = b.sym.at("_bss_start");
    const uint32_t want[8] = {uint32_t(s.size()) - 13, b.sym.at("_lzma_data_start") + 13, 0, 0, 0, 0,
                              uint32_t(size), KERNEL_LOAD_ADDR};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b.word(st + 4 * i), want[i]) << "unpack_state word " << i;
  }
}

struct SizeCase {
  const char* name;
  std::vector<uint8_t> stream;
  const std::string* console;
  uint32_t content;  // bytes of the test content the kernel must hold after "done!"
};

TEST_P(HostileHeader, SizesBeyondTheOutputRegionAreRefusedAndTheHighHalfIsIgnored) {
  const uint32_t max = MAX_KERNEL_SIZE;
  const SizeCase cases[] = {
      {"all-ones", literals(10, ~0ull, true), &strict::kTooLarge, 0},
      {"low-half-all-ones", literals(10, 0xFFFFFFFFull, true), &strict::kTooLarge, 0},
      {"one-past-the-room", literals(10, max + 1ull, true), &strict::kTooLarge, 0},
      {"high-half-too", literals(10, 0x0000000100000000ull | (max + 1ull), true), &strict::kTooLarge, 0},
      // The whole room, up to LOADER_ADDR: the end marker stops the decoding early and the
      // flush still covers every line of the room, the last one at LOADER_ADDR - 32.
      {"the-whole-room", literals(10, max, true), &strict::kSuccess, 10},
      {"the-whole-room-no-marker", literals(10, max, false), &strict::kDataError, 0},
      {"high-half-all-ones", literals(50, 0xFFFFFFFF00000032ull), &strict::kSuccess, 50},
      {"high-half-one", literals(50, 0x0000000100000032ull), &strict::kSuccess, 50},
      {"high-half-only", literals(0, 0x1234567800000000ull), &strict::kSuccess, 0},
  };
  const Where where = GetParam();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    strict::Boot b = strict::boot(c.stream, std::string("size-") + c.name + "-" + where_name(where), where);
    if (c.console != &strict::kSuccess) {
      expect_clean_halt(b, *c.console);
      continue;
    }
    EXPECT_EQ(b.r.console, strict::wire(strict::kSuccess)) << strict::describe(b.r);
    EXPECT_TRUE(b.r.clean()) << strict::describe(b.r);
    ASSERT_EQ(b.r.end, End::KernelEntry) << strict::describe(b.r);
    EXPECT_EQ(b.read_output(c.content), expected_content(c.content));
    const std::vector<CacheEvent> flush = b.output_flush();
    const uint32_t lines = b.output_size == 0 ? 0 : (b.output_size - 1) / 32 + 1;
    ASSERT_EQ(flush.size(), 2 * size_t(lines));
    if (lines) {
      EXPECT_EQ(flush.front().addr, KERNEL_LOAD_ADDR);
      EXPECT_EQ(flush.back().addr, KERNEL_LOAD_ADDR + 32 * (lines - 1));
    }
    if (b.output_size == max) {
      EXPECT_EQ(flush.back().addr, LOADER_ADDR - 32);
    }
  }
}

// Fewer bytes than the header: refused before any is read, so no load reaches past the
// payload's end (the gap up to _bss_start is not readable). Fewer than five coded bytes:
// the range decoder's start fails, again without a load past the end.
TEST_P(HostileHeader, StreamsTooShortForTheHeaderOrTheRangeDecodersStartHaltWithoutReadingPastTheirEnd) {
  const std::vector<uint8_t> good = literals(30);
  const Where where = GetParam();
  for (uint32_t len = 1; len <= 17; ++len) {
    SCOPED_TRACE(std::to_string(len) + " bytes");
    const std::vector<uint8_t> s(good.begin(), good.begin() + len);
    strict::Boot b = strict::boot(s, "short-" + std::to_string(len) + "-" + where_name(where), where);
    expect_clean_halt(b, len < 13 ? strict::kTooShort : strict::kDataError);
    if (len < 13) {  // nothing taken from the stream
      EXPECT_EQ(b.word(b.sym.at("_bss_start")), len);
      EXPECT_EQ(b.word(b.sym.at("_bss_start") + 4), b.sym.at("_lzma_data_start"));
    } else {
      EXPECT_EQ(b.output(), b.initial_output) << "nothing decoded";
    }
  }
}

}  // namespace
