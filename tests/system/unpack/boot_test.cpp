// The whole boot, end to end, on real image files in the simulated board: the console bytes
// on the wire, the registers at the kernel's entry, the decoded kernel, the flush over it and
// every failure path of the main routine.
#include <gtest/gtest.h>

#include "boot/memory_map.h"
#include "lzma_writer/lzma_writer.h"
#include "tests/system/unpack/boot_fixture.h"
#include "tools/payload.h"
#include "unpack/lzma_decode.h"

namespace {

using boardsim::CacheEvent;
using boardsim::End;
using e2e::wire;

constexpr unsigned GP = 28, K0 = 26, K1 = 27, SP = 29, FP = 30, RA = 31, T9 = 25;

using loader_console::kDataError;
using loader_console::kSuccess;

// Exactly one write-back then one invalidation per line over [KERNEL_LOAD_ADDR, + size).
void expect_output_flush(const boardsim::Result& r, uint32_t size) {
  std::vector<CacheEvent> f = e2e::output_flush(r);
  const uint32_t lines = size == 0 ? 0 : (size - 1) / 32 + 1;
  ASSERT_EQ(f.size(), 2 * lines);
  for (uint32_t i = 0; i < lines; ++i) {
    EXPECT_EQ(f[2 * i].kind, CacheEvent::WritebackInvD);
    EXPECT_EQ(f[2 * i].addr, KERNEL_LOAD_ADDR + 32 * i);
    EXPECT_EQ(f[2 * i + 1].kind, CacheEvent::InvalidateI);
    EXPECT_EQ(f[2 * i + 1].addr, KERNEL_LOAD_ADDR + 32 * i);
  }
}

std::vector<uint8_t> test_kernel() { return images::read_file(images::test_kernel_path()); }

TEST(Boot, DecodesTheKernelFlushesItAndEntersItWithTheBootArguments) {
  boardsim::Options o;
  o.args = {0x80000000, 0xDEADBEEF, 0, 0x12345678};
  o.run_kernel = true;
  o.uart_busy_reads = 3;
  const std::vector<uint8_t> kernel = test_kernel();
  e2e::Boot b = e2e::boot(payload::compress(kernel, {}), "boot-success", o);

  ASSERT_EQ(b.r.end, End::Halt) << b.r.end_detail;
  EXPECT_EQ(b.r.console, wire(kSuccess) + "kernel: a0=80000000 a1=deadbeef a2=00000000 a3=12345678\r\n");
  EXPECT_TRUE(b.r.clean()) << b.r.stray_writes << " stray writes; "
                           << (b.r.coherence_faults.empty() ? "" : b.r.coherence_faults[0]);

  ASSERT_TRUE(b.r.kernel_entry);
  const auto& k = *b.r.kernel_entry;
  EXPECT_EQ(k.pc, KERNEL_LOAD_ADDR);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(k.gpr[4 + i], o.args[i]);
  EXPECT_EQ(k.gpr[T9], KERNEL_LOAD_ADDR);
  EXPECT_EQ(k.gpr[SP], b.sym.at("_stack_top") - 16);
  // ra as startup's probe left it; fp, s0..s7, gp, k0, k1 as the firmware set them.
  EXPECT_EQ(k.gpr[RA], b.sym.at("startup_probe") - LOADER_ADDR + KERNEL_LOAD_ADDR);
  for (unsigned reg : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, FP, GP, K0, K1})
    EXPECT_EQ(k.gpr[reg], boardsim::entry_register_pattern(reg)) << "register " << reg;

  EXPECT_EQ(b.read(KERNEL_LOAD_ADDR, uint32_t(kernel.size())), kernel);
  expect_output_flush(b.r, uint32_t(kernel.size()));

  // unpack_state as the sequence leaves it.
  const uint32_t st = b.sym.at("_bss_start"), start = b.sym.at("_lzma_data_start");
  const uint32_t expect[8] = {uint32_t(b.stream.size()) - 13, start + 13, 1, 2, 2,
                              b.sym.at("_stack_top"), uint32_t(kernel.size()), KERNEL_LOAD_ADDR};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.word(st + 4 * i), expect[i]) << "field " << i;
}

TEST(Boot, EnteredAtTheLinkAddressBootsTheSame) {
  boardsim::Options o;
  o.enter_at_link = true;
  o.run_kernel = true;
  const std::vector<uint8_t> kernel = test_kernel();
  e2e::Boot b = e2e::boot(payload::compress(kernel, {}), "boot-at-link", o);
  ASSERT_EQ(b.r.end, End::Halt) << b.r.end_detail;
  EXPECT_EQ(b.r.console, wire(kSuccess) + "kernel: a0=11111111 a1=22222222 a2=33333333 a3=44444444\r\n");
  EXPECT_TRUE(b.r.clean());
  EXPECT_EQ(b.read(KERNEL_LOAD_ADDR, uint32_t(kernel.size())), kernel);
  // No copy, so the only cache operations are the output flush's.
  EXPECT_EQ(b.r.cache.size(), 2 * ((kernel.size() - 1) / 32 + 1));
}

// Streams from the test-side writer, for sizes and ends that no encoder picks.
std::vector<uint8_t> literals(uint32_t n, uint64_t size_field, bool end_marker = false, uint32_t lc = 3,
                              uint32_t lp = 0, uint32_t pb = 2) {
  lzma_test::LzmaWriter w(lc, lp, pb);
  for (uint32_t i = 0; i < n; ++i) w.literal(uint8_t(i * 37 + 11));
  if (end_marker) w.end_marker();
  return w.stream(size_field);
}

struct Outcome {
  const char* name;
  std::vector<uint8_t> stream;
  std::string console;     // the whole console, before the carriage returns
  End end;
  int64_t flushed = -1;    // bytes covered by the output flush (-1: no flush expected)
  bool checked = true;     // built through the image build's checks
};

TEST(Boot, EveryOutcomeOfTheMainRoutine) {
  const std::string& props_refused = loader_console::kBadProperties;
  const std::string& too_large = loader_console::kTooLarge;
  std::vector<uint8_t> cut = payload::compress(test_kernel(), {});
  cut.resize(cut.size() / 2);
  std::vector<uint8_t> props225 = literals(10, 10), props255 = literals(10, 10);
  props225[0] = 225;
  props255[0] = 255;
  lzma_test::LzmaWriter far(3, 0, 2);
  far.literals("ab");
  far.match(3, 5);  // reaches before the first byte
  std::vector<uint8_t> high_half = literals(40, 40);
  high_half[12] = 0x7F;  // high word of the size: not used

  const Outcome cases[] = {
      {"props-224", literals(64, 64, false, 8, 4, 4), kSuccess, End::KernelEntry, 64},
      {"props-225", props225, props_refused, End::Halt, -1, false},
      {"props-255", props255, props_refused, End::Halt, -1, false},
      {"header-only", lzma_test::lzma_header(0x5d, 1 << 16, 10), kDataError, End::Halt, -1, false},
      {"truncated", cut, kDataError, End::Halt, -1, false},
      {"distance-beyond-output", far.stream(7), kDataError, End::Halt, -1, false},
      {"size-0", literals(0, 0), kSuccess, End::KernelEntry, 0},
      {"size-1", literals(1, 1), kSuccess, End::KernelEntry, 1},
      {"size-32", literals(32, 32), kSuccess, End::KernelEntry, 32},
      {"size-33", literals(33, 33), kSuccess, End::KernelEntry, 33},
      {"end-marker-first", literals(100, 1000, true), kSuccess, End::KernelEntry, 1000},
      {"size-below-content", literals(100, 60), kSuccess, End::KernelEntry, 60},
      {"high-half-ignored", high_half, kSuccess, End::KernelEntry, 40, false},
      {"size-unknown", literals(10, ~0ull, true), too_large, End::Halt, -1, false},
      {"size-over-limit", literals(10, MAX_KERNEL_SIZE + 1ull), too_large, End::Halt, -1, false},
      {"shorter-than-header", std::vector<uint8_t>{0x5d, 0, 0, 1, 0}, loader_console::kTooShort, End::Halt, -1, false},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Boot b = e2e::boot(c.stream, std::string("outcome-") + c.name, {}, c.checked);
    EXPECT_EQ(b.r.end, c.end) << b.r.end_detail;
    EXPECT_EQ(b.r.console, wire(c.console));
    EXPECT_TRUE(b.r.clean()) << b.r.stray_writes << " stray writes";
    if (c.flushed >= 0) {
      expect_output_flush(b.r, uint32_t(c.flushed));
    } else {
      EXPECT_TRUE(e2e::output_flush(b.r).empty());
    }
    if (c.end == End::Halt) {
      // Halts spin in a branch to itself inside system_halt.
      EXPECT_LT(b.r.pc - b.sym.at("system_halt"), 0x40u) << std::hex << b.r.pc;
    }
    if (c.end == End::KernelEntry && c.stream.size() >= 13) {
      const uint32_t size = std::min<uint32_t>(uint32_t(c.flushed), 100);
      std::vector<uint8_t> got = b.read(KERNEL_LOAD_ADDR, size);
      for (uint32_t i = 0; i < size && i < 64; ++i) EXPECT_EQ(got[i], uint8_t(i * 37 + 11)) << i;
    }
    // A refused header was read whole first: the cursor stands after its 13 bytes.
    if (std::string(c.name).rfind("props-2", 0) == 0 && c.end == End::Halt) {
      EXPECT_EQ(b.word(b.sym.at("_bss_start") + 4), b.sym.at("_lzma_data_start") + 13);
    }
  }
}

}  // namespace
