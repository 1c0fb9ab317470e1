// The entry routine on the simulated board: CP0 set-up, the move to the link address, the
// cache synchronisation over the copy, the zeroed state, the stack and the registers that
// reach the main routine. The images link startup alone with a main routine that halts,
// and each run stops as it arrives there.
#include <gtest/gtest.h>

#include <memory>

#include "boot/memory_map.h"
#include "sim/board.h"
#include "tests/support/images/images.h"
#include "tools/elf32.h"

namespace {

using boardsim::Board;
using boardsim::CacheEvent;
using boardsim::End;

// MIPS o32 register numbers.
enum : unsigned { AT = 1, T0 = 8, T1 = 9, T2 = 10, T3 = 11, SP = 29, RA = 31 };

struct Image {
  imagebuild::Products p;
  std::map<std::string, uint32_t> sym;
  std::vector<uint8_t> bin;
};

const Image& image() {
  static const Image img = [] {
    Image i;
    // A payload whose end leaves a gap of 24 bytes, as in the image as built.
    imagebuild::Products probe = images::build(images::startup_only(), images::fake_stream(13), "startup-probe");
    uint32_t start = probe.layout.lzma_data_start;
    uint32_t len = 4000 + (32 - (start + 4000) % 32) % 32 + 8;
    i.p = images::build(images::startup_only(), images::fake_stream(len), "startup");
    i.sym = elf32::read(i.p.linked).symbol_map();
    i.bin = images::read_file(i.p.bin);
    return i;
  }();
  return img;
}

// Boots the image and stops as startup jumps to the main routine.
struct Arrival {
  std::unique_ptr<Board> board;
  boardsim::Result r;
};
Arrival run_startup(boardsim::Options o) {
  o.stop_at = image().sym.at("unpack_and_start");
  Arrival run{std::make_unique<Board>(o), {}};
  run.board->load_image_file(image().p.elf);
  run.board->load_symbols(image().p.linked);
  run.r = run.board->run();
  return run;
}

uint32_t word(const std::vector<uint8_t>& m, size_t off) {
  return uint32_t(m[off]) << 24 | uint32_t(m[off + 1]) << 16 | uint32_t(m[off + 2]) << 8 | m[off + 3];
}

TEST(Startup, LoadedAtKernelAddressMovesItselfFlushesTheCopyAndEntersTheMainRoutine) {
  const Image& img = image();
  const uint32_t bss_start = img.sym.at("_bss_start"), bss_end = img.sym.at("_bss_end");
  const uint32_t stack_top = img.sym.at("_stack_top"), probe = img.sym.at("startup_probe");
  ASSERT_EQ(bss_start - img.sym.at("_lzma_data_end"), 24u);

  boardsim::Options o;
  o.ram_fill = 0xA5;
  Arrival run = run_startup(o);
  const Board& b = *run.board;
  const boardsim::Result& r = run.r;
  ASSERT_EQ(r.end, End::StopAddress) << r.end_detail;

  // The displacement, seen through the probe: run address minus link address.
  EXPECT_EQ(r.gpr[RA], probe - LOADER_ADDR + KERNEL_LOAD_ADDR);
  EXPECT_EQ(r.gpr[RA] - probe, 0xFE860000u);

  // Every word up to _bss_start was copied: the image, then the 24 bytes of RAM that
  // followed the loaded segment (still the firmware's garbage).
  std::vector<uint8_t> copy = b.read(LOADER_ADDR, bss_start - LOADER_ADDR);
  ASSERT_TRUE(std::equal(img.bin.begin(), img.bin.end(), copy.begin()));
  for (size_t i = img.bin.size(); i < copy.size(); ++i) EXPECT_EQ(copy[i], 0xA5) << i;

  // One write-back then one invalidation per line, from LOADER_ADDR to the last line
  // below _bss_start, then exactly one sync.
  const uint32_t lines = (bss_start - LOADER_ADDR) / 32;
  ASSERT_EQ(r.cache.size(), 2 * lines + 1);
  for (uint32_t i = 0; i < lines; ++i) {
    const uint32_t line = LOADER_ADDR + 32 * i;
    EXPECT_EQ(r.cache[2 * i].kind, CacheEvent::WritebackInvD) << i;
    EXPECT_EQ(r.cache[2 * i].addr, line);
    EXPECT_EQ(r.cache[2 * i + 1].kind, CacheEvent::InvalidateI) << i;
    EXPECT_EQ(r.cache[2 * i + 1].addr, line);
  }
  EXPECT_EQ(r.cache.back().kind, CacheEvent::Sync);
  EXPECT_TRUE(r.coherence_faults.empty());

  // unpack_state is zero although RAM held garbage; the stack's lowest word and the
  // rest above it are not touched.
  std::vector<uint8_t> state = b.read(bss_start, 36);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(state[i], 0) << i;
  EXPECT_EQ(word(state, 32), 0xA5A5A5A5u);
  EXPECT_EQ(r.gpr[SP], stack_top - 16);
  std::vector<uint8_t> stack = b.read(bss_end, stack_top - bss_end + 64);
  for (size_t i = 0; i < stack.size(); ++i) ASSERT_EQ(stack[i], 0xA5) << "offset " << i;

  // The boot arguments and every register startup does not own arrive unchanged.
  for (unsigned reg = 1; reg < 32; ++reg) {
    if (reg == AT || (reg >= T0 && reg <= T3) || reg == SP || reg == RA) continue;
    if (reg >= 4 && reg <= 7) { EXPECT_EQ(r.gpr[reg], o.args[reg - 4]); continue; }
    EXPECT_EQ(r.gpr[reg], boardsim::entry_register_pattern(reg)) << "register " << reg;
  }
}

TEST(Startup, EnteredAtTheLinkAddressCopiesAndFlushesNothing) {
  const Image& img = image();
  boardsim::Options o;
  o.enter_at_link = true;
  o.ram_fill = 0x5A;
  Arrival run = run_startup(o);
  const Board& b = *run.board;
  const boardsim::Result& r = run.r;
  ASSERT_EQ(r.end, End::StopAddress) << r.end_detail;
  EXPECT_TRUE(r.cache.empty());
  EXPECT_EQ(r.gpr[RA], img.sym.at("startup_probe"));
  EXPECT_EQ(r.gpr[SP], img.sym.at("_stack_top") - 16);
  // The gap keeps what RAM held; the state is zeroed all the same.
  const uint32_t end = img.sym.at("_lzma_data_end"), bss = img.sym.at("_bss_start");
  for (uint8_t v : b.read(end, bss - end)) EXPECT_EQ(v, 0x5A);
  for (uint8_t v : b.read(bss, 32)) EXPECT_EQ(v, 0);
  // t2, t3 and at are written on the copying path only.
  for (unsigned reg : {AT, T2, T3}) EXPECT_EQ(r.gpr[reg], boardsim::entry_register_pattern(reg)) << reg;
}

// CP0 as startup leaves it, for entry values that need every change and none.
TEST(Startup, SetsStatusAndConfigBitsAndKeepsTheRest) {
  struct Case { uint32_t status_in, status_out, config_in, config_out; };
  const Case cases[] = {
      // CU0 clear, IE, EXL, ERL and KSU set; CU1, BEV and IM must survive.
      {0x2040A51F, 0x3040A500, 0x80008482, 0x80008483},
      // Already right: written back unchanged.
      {0x10400000, 0x10400000, 0x80008483, 0x80008483},
      {0x1000FF00, 0x1000FF00, 0x80008480, 0x80008483},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_in);
    boardsim::Options o;
    o.status = c.status_in;
    o.config = c.config_in;
    const boardsim::Result r = run_startup(o).r;
    ASSERT_EQ(r.end, End::StopAddress) << r.end_detail;
    EXPECT_EQ(r.cp0.status, c.status_out);
    EXPECT_EQ(r.cp0.config, c.config_out);
    EXPECT_EQ(r.cp0.cause, 0u);
    EXPECT_EQ(r.cp0.watchlo, 0u);
    EXPECT_EQ(r.cp0.watchhi, 0u);
    // Count and Compare are written with zero too, but Unicorn 2.0.1 reads both back as 0
    // whatever was written, so the simulator cannot tell that the writes happened.
  }
}

}  // namespace
