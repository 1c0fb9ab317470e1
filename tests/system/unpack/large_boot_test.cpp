// Boots of kernel size: a kernel-like payload of 15,563,109 bytes (the size of a real router
// kernel) and a kernel of exactly 24,772,608 bytes, the most that fits below the loader.
// The run's figures are printed for the record; speed is the benchmarks' business.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "boot/memory_map.h"
#include "tests/system/unpack/boot_fixture.h"
#include "tools/payload.h"

namespace {

using boardsim::End;

void expect_boot(const e2e::Boot& b, const std::vector<uint8_t>& kernel) {
  ASSERT_EQ(b.r.end, End::KernelEntry) << b.r.end_detail;
  EXPECT_EQ(b.r.console, e2e::wire(loader_console::kSuccess));
  EXPECT_TRUE(b.r.clean()) << b.r.stray_writes << " stray writes";
  EXPECT_TRUE(b.read(KERNEL_LOAD_ADDR, uint32_t(kernel.size())) == kernel);
  // The flush: write-back then invalidate on every line from the first to the last byte's.
  std::vector<boardsim::CacheEvent> f = e2e::output_flush(b.r);
  const uint32_t lines = uint32_t((kernel.size() - 1) / 32 + 1);
  ASSERT_EQ(f.size(), 2 * lines);
  EXPECT_EQ(f.front().addr, KERNEL_LOAD_ADDR);
  EXPECT_EQ(f.back().addr, (KERNEL_LOAD_ADDR + uint32_t(kernel.size()) - 1) & ~31u);
}

TEST(LargeBoot, KernelLikePayloadOfARealKernelsSize) {
  const std::string dir = KERNEL_LIKE_DIR;
  const std::vector<uint8_t> kernel = images::read_file(dir + "/kernel.bin");
  ASSERT_EQ(kernel.size(), 15563109u);
  e2e::Boot b;
  b.image = {dir + "/loader.elf", dir + "/loader.bin", dir + "/loader-linked.elf", dir + "/loader.map", {}};
  b.board = std::make_unique<boardsim::Board>();
  b.board->load_image_file(b.image.elf);
  b.board->load_symbols(b.image.linked);
  auto t0 = std::chrono::steady_clock::now();
  b.r = b.board->run();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("kernel-like boot: %llu instructions, %.2f per output byte, %.1f s in the simulator\n",
              static_cast<unsigned long long>(b.r.instructions), double(b.r.instructions) / double(kernel.size()), s);
  expect_boot(b, kernel);
  EXPECT_EQ(e2e::output_flush(b.r).size(), 2 * 486348u);
  EXPECT_EQ(e2e::output_flush(b.r).back().addr, 0x80F37960u);
}

TEST(LargeBoot, TheLargestKernelEndsRightBelowTheLoaderAndLeavesItIntact) {
  std::vector<uint8_t> kernel(MAX_KERNEL_SIZE);
  for (size_t i = 0; i < kernel.size(); i += 4096) kernel[i] = uint8_t(i >> 12), kernel[i + 1] = uint8_t(i >> 20);
  kernel.back() = 0x5A;
  e2e::Boot b = e2e::boot(payload::compress(kernel, {}), "largest-kernel");
  expect_boot(b, kernel);
  // The loader's own bytes above LOADER_ADDR survived the decoding next to them.
  const std::vector<uint8_t> bin = images::read_file(b.image.bin);
  EXPECT_TRUE(b.read(LOADER_ADDR, uint32_t(bin.size())) == bin);
}

}  // namespace
