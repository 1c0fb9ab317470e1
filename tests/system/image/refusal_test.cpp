// The image build refuses every payload that the memory map cannot hold, with a message
// that names the limit and the numbers, leaves no output behind when it does, and builds the
// real streams right at the limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "boot/memory_map.h"
#include "lzma_writer/lzma_writer.h"
#include "tests/support/images/images.h"
#include "tests/support/images/mkimage_run.h"
#include "tools/elf32.h"
#include "tools/payload.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMax = 24772608;  // bytes between KERNEL_LOAD_ADDR and LOADER_ADDR

// mkimage as a user runs it, linking startup alone so that only the payload matters.
images::Run mkimage(std::vector<std::string> args) {
  args.insert(args.begin(), {"--objects", images::startup_only_objects()});
  return images::run_mkimage(args);
}

// The payload made from a kernel of zeros that fills the whole room below the loader.
const std::vector<uint8_t>& zeros_at_the_limit() {
  static const std::vector<uint8_t> s = payload::compress(std::vector<uint8_t>(kMax), {});
  return s;
}

std::vector<uint8_t> padded(std::vector<uint8_t> stream, size_t total) {
  stream.resize(total, 0);
  return stream;
}

struct Case {
  const char* name;
  std::vector<uint8_t> stream;
  std::vector<std::string> extra;  // further mkimage arguments
  std::string message;             // expected in the refusal; empty: the image is built
};

TEST(ImageBuild, RefusesPayloadsThatBreakALimitAndBuildsThoseAtTheLimit) {
  // The largest payload whose image, as loaded, ends at LOADER_ADDR: startup copies the image
  // up to _bss_start (the payload's end on a cache line) and may not reach its own source.
  const uint32_t data_start = *elf32::read(images::build(images::startup_only(), images::fake_stream(13),
                                                         "refusal-probe").linked)
                                   .symbol("_lzma_data_start");
  const uint32_t room = 2 * LOADER_ADDR - KERNEL_LOAD_ADDR - data_start;
  const std::vector<uint8_t> kernel_stream = payload::compress(images::read_file(images::test_kernel_path()), {});
  lzma_test::LzmaWriter widest(8, 4, 4);  // properties 224: lc 8 + lp 4, the largest workspace
  widest.literals("the widest literal coders");

  const Case cases[] = {
      {"short", images::fake_stream(12), {}, "the payload is 12 bytes; a stream needs at least its 13-byte header"},
      {"props-225", images::fake_stream(64, 225), {}, "the properties byte is 225; it must be below 225"},
      {"props-255", images::fake_stream(64, 255), {}, "the properties byte is 255; it must be below 225"},
      {"unknown-size", images::fake_stream(64, 0x5d, ~0ull), {},
       "the header states no uncompressed size (all ones); the loader needs the exact kernel size"},
      {"size-over", images::fake_stream(64, 0x5d, kMax + 1), {},
       "the kernel is too large: the header's uncompressed size is 24772609 bytes; at most 24772608 fit "
       "between KERNEL_LOAD_ADDR 0x80060000 and LOADER_ADDR 0x81800000"},
      {"size-high-half", images::fake_stream(64, 0x5d, (1ull << 32) | 5), {},
       "the kernel is too large: the header's uncompressed size is 4294967301 bytes"},
      {"workspace-past-ram", images::fake_stream(64, 224), {"--ram", "33554432"},
       "the board's RAM is too small for this payload: with lc 8 + lp 4 the decoder's workspace of 12590296 "
       "bytes above the loader's stack ends at 0x82"},
      {"copy-overlap", padded(kernel_stream, room + 1), {},
       "the image is too large for the room it is loaded into: the payload (the compressed kernel) is " +
           std::to_string(room + 1) + " bytes, at most " + std::to_string(room) +
           " fit (the image as loaded at KERNEL_LOAD_ADDR 0x80060000, up to _bss_start, would end at 0x81800020, "
           "32 bytes past LOADER_ADDR 0x81800000, and startup's upward copy would overwrite its own source)"},
      {"copy-at-limit", padded(kernel_stream, room), {}, ""},
      {"size-at-limit", zeros_at_the_limit(), {}, ""},
      {"props-224-in-64MiB", widest.stream(), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = images::fresh_dir(std::string("limit-") + c.name), out = dir + "/out";
    images::write_file(dir + "/payload", c.stream);
    std::vector<std::string> args{"--payload", dir + "/payload", "--out", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const images::Run r = mkimage(args);
    if (!c.message.empty()) {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("mkimage: refused: " + c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out)) << "a refused build leaves no output folder";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(out + "/loader.elf"));
    }
  }
}

TEST(ImageBuild, RefusesAKernelTooLargeForTheOutputRegionBeforeCompressing) {
  const std::string dir = images::fresh_dir("big-kernel");
  images::write_file(dir + "/kernel", std::vector<uint8_t>(kMax + 1));
  const images::Run r = mkimage({"--kernel", dir + "/kernel", "--out", dir + "/out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("mkimage: refused: the kernel " + dir + "/kernel is 24772609 bytes; at most 24772608 fit"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir + "/out"));
}

// The limits hold alike for a kernel that mkimage compresses and for the same stream given
// ready: both ways are refused with the same sentence, or both are built.
TEST(ImageBuild, AKernelAndItsReadyPayloadMeetTheWorkspaceLimitAlike) {
  // lc 4 + lp 0: the largest workspace of any stream liblzma can make.
  const std::string kernel = images::test_kernel_path();
  const std::vector<std::string> settings{"--lc", "4", "--lp", "0", "--pb", "0"};
  const std::string dir = images::fresh_dir("workspace"), first = dir + "/probe";
  std::vector<std::string> args{"--kernel", kernel, "--out", first};
  args.insert(args.end(), settings.begin(), settings.end());
  const images::Run probe = mkimage(args);
  ASSERT_EQ(probe.status, 0) << probe.err;
  const uint32_t stack_top = *elf32::read(first + "/loader-linked.elf").symbol("_stack_top");
  const std::string payload = first + "/payload.lzma";
  ASSERT_EQ(images::read_file(payload)[0], 4) << "properties lc 4, lp 0, pb 0";
  const uint32_t workspace = 4 * (1846 + 768 * 16);
  const uint32_t workspace_end = stack_top + workspace;
  const uint32_t ram_needed = (workspace_end - 0x80000000u + 4095) & ~4095u;  // --ram takes whole pages

  for (uint32_t ram : {ram_needed - 4096, ram_needed}) {
    SCOPED_TRACE("RAM of " + std::to_string(ram) + " bytes, " + std::to_string(ram_needed) + " needed");
    char refusal[400];
    std::snprintf(refusal, sizeof refusal,
                  "mkimage: refused: the board's RAM is too small for this payload: with lc 4 + lp 0 the decoder's "
                  "workspace of %u bytes above the loader's stack ends at 0x%08x, so the board needs at least %u "
                  "bytes of RAM (--ram), not %u (the probability workspace would end past the end of the board's "
                  "RAM at 0x%08x)",
                  workspace, workspace_end, ram_needed, ram, 0x80000000u + ram);
    std::vector<std::string> from_kernel{"--kernel", kernel, "--ram", std::to_string(ram), "--out", dir + "/k"};
    from_kernel.insert(from_kernel.end(), settings.begin(), settings.end());
    const images::Run k = mkimage(from_kernel);
    const images::Run p = mkimage({"--payload", payload, "--ram", std::to_string(ram), "--out", dir + "/p"});
    const int status = ram < ram_needed ? 1 : 0;
    EXPECT_EQ(k.status, status) << k.err;
    EXPECT_EQ(p.status, status) << p.err;
    if (status) {
      EXPECT_NE(k.err.find(refusal), std::string::npos) << k.err;
      EXPECT_NE(p.err.find(refusal), std::string::npos) << p.err;
    }
  }
}

TEST(ImageBuild, AKernelAtTheSizeLimitBuildsBothWaysAndOneByteMoreIsRefusedAsAPayloadToo) {
  const std::string dir = images::fresh_dir("kernel-at-limit");
  images::write_file(dir + "/kernel", std::vector<uint8_t>(kMax));
  const images::Run k = mkimage({"--kernel", dir + "/kernel", "--out", dir + "/k"});
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(images::read_file(dir + "/k/payload.lzma"), zeros_at_the_limit());
  const images::Run p = mkimage({"--payload", dir + "/k/payload.lzma", "--out", dir + "/p"});
  EXPECT_EQ(p.status, 0) << p.err;

  // What mkimage would have made of a kernel one byte longer, given ready.
  images::write_file(dir + "/over.lzma", payload::compress(std::vector<uint8_t>(kMax + 1), {}));
  const images::Run r = mkimage({"--payload", dir + "/over.lzma", "--out", dir + "/over"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("mkimage: refused: the kernel is too large: the header's uncompressed size is 24772609 "
                       "bytes; at most 24772608 fit"),
            std::string::npos)
      << r.err;
}

// With its checks off (the test-only path to hostile images), the link itself still
// stops an image whose copy would overrun its own source, with the script's sentence.
TEST(ImageBuild, LinkerAssertionStopsAnOverlappingImageEvenWithoutTheChecks) {
  imagebuild::Config c = images::startup_only();
  c.check = false;
  EXPECT_THROW(images::build(c, images::fake_stream(24772608 - 100), "overlap-unchecked"), std::runtime_error);
}

}  // namespace
