// The image build refuses every payload that the memory map cannot hold, with a message
// that names the limit and the numbers, and builds the ones right at the limits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/images/images.h"
#include "tools/elf32.h"
#include "tools/payload.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string output;
};

// mkimage as a user runs it, linking startup alone so that only the payload matters.
Outcome mkimage(const std::string& args) {
  std::string objects;
  for (const std::string& o : images::startup_only().objects) objects += (objects.empty() ? "" : ",") + o;
  std::string cmd = images::mkimage_path() + " --objects " + objects + " " + args + " 2>&1";
  Outcome r{0, ""};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A folder of this process's own for inputs and outputs (some are 24 MB), removed when it exits.
fs::path scratch(const std::string& name) {
  static const fs::path* dir = [] {
    auto* d = new fs::path(fs::temp_directory_path() / ("refusal-" + std::to_string(getpid())));
    std::atexit([] { std::error_code ec; fs::remove_all(scratch(""), ec); });
    return d;
  }();
  fs::create_directories(*dir);
  return *dir / name;
}

std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path p = scratch(name);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           std::streamsize(bytes.size()));
  return p.string();
}

struct Case {
  const char* name;
  std::vector<uint8_t> stream;
  const char* extra;    // further mkimage arguments
  const char* message;  // expected in the refusal; nullptr: the image is built
};

TEST(ImageBuild, RefusesPayloadsThatBreakALimitAndBuildsThoseAtTheLimit) {
  const uint64_t max = 24772608;
  const Case cases[] = {
      {"short", images::fake_stream(12), "", "the payload is 12 bytes; a stream needs at least its 13-byte header"},
      {"props-225", images::fake_stream(64, 225), "", "the properties byte is 225; it must be below 225"},
      {"props-255", images::fake_stream(64, 255), "", "the properties byte is 255; it must be below 225"},
      {"unknown-size", images::fake_stream(64, 0x5d, ~0ull), "", "the header states no uncompressed size (all ones)"},
      {"size-over", images::fake_stream(64, 0x5d, max + 1), "",
       "the uncompressed size is 24772609 bytes; at most 24772608 fit"},
      {"size-high-half", images::fake_stream(64, 0x5d, (1ull << 32) | 5), "",
       "the uncompressed size is 4294967301 bytes"},
      {"workspace-past-ram", images::fake_stream(64, 224), "--ram 33554432",
       "the probability workspace for lc 8 + lp 4 ends at 0x82"},
      {"copy-overlap", images::fake_stream(uint32_t(max) - 100), "",
       "the image as loaded, up to _bss_start, ends at 0x818"},
      {"size-at-limit", images::fake_stream(64, 0x5d, max), "", nullptr},
      {"props-224-in-64MiB", images::fake_stream(64, 224), "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = write(c.name, c.stream);
    Outcome r = mkimage("--payload " + file + " --out " + scratch(std::string(c.name) + ".out").string() + " " + c.extra);
    if (c.message) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find(std::string("mkimage: refused: ") + c.message), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.status, 0) << r.output;
    }
  }
}

TEST(ImageBuild, RefusesAKernelTooLargeForTheOutputRegionBeforeCompressing) {
  std::string file = write("big-kernel", std::vector<uint8_t>(24772609));
  Outcome r = mkimage("--kernel " + file + " --out " + scratch("big-kernel.out").string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("mkimage: refused: the kernel is 24772609 bytes; at most 24772608"), std::string::npos)
      << r.output;
}

// The limits hold alike for a kernel that mkimage compresses and for the same stream given
// ready: both ways are refused with the same sentence, or both are built.
TEST(ImageBuild, AKernelAndItsReadyPayloadMeetTheWorkspaceLimitAlike) {
  // lc 4 + lp 0: the largest workspace of any stream liblzma can make.
  const std::string kernel = images::test_kernel_path(), settings = " --lc 4 --lp 0 --pb 0";
  const fs::path first = scratch("ws-probe.out");
  Outcome probe = mkimage("--kernel " + kernel + settings + " --out " + first.string());
  ASSERT_EQ(probe.status, 0) << probe.output;
  const uint32_t stack_top = *elf32::read((first / "loader-linked.elf").string()).symbol("_stack_top");
  const std::string payload = (first / "payload.lzma").string();
  ASSERT_EQ(images::read_file(payload)[0], 4) << "properties lc 4, lp 0, pb 0";
  const uint32_t workspace_end = stack_top + 4 * (1846 + 768 * 16);
  const uint32_t ram_needed = workspace_end - 0x80000000u;

  char refusal[200];
  std::snprintf(refusal, sizeof refusal,
                "mkimage: refused: the probability workspace for lc 4 + lp 0 ends at 0x%08x, past the end "
                "of the board's RAM at 0x%08x",
                workspace_end, workspace_end - 1);
  for (uint32_t ram : {ram_needed - 1, ram_needed}) {
    SCOPED_TRACE("RAM of " + std::to_string(ram) + " bytes, " + std::to_string(ram_needed) + " needed");
    const std::string args = " --ram " + std::to_string(ram) + " --out ";
    Outcome from_kernel = mkimage("--kernel " + kernel + settings + args + scratch("ws-kernel.out").string());
    Outcome from_payload = mkimage("--payload " + payload + args + scratch("ws-payload.out").string());
    const int status = ram < ram_needed ? 1 : 0;
    EXPECT_EQ(from_kernel.status, status) << from_kernel.output;
    EXPECT_EQ(from_payload.status, status) << from_payload.output;
    if (status) {
      EXPECT_NE(from_kernel.output.find(refusal), std::string::npos) << from_kernel.output;
      EXPECT_NE(from_payload.output.find(refusal), std::string::npos) << from_payload.output;
    }
  }
}

TEST(ImageBuild, AKernelAtTheSizeLimitBuildsBothWaysAndOneByteMoreIsRefusedAsAPayloadToo) {
  const uint32_t max = 24772608;
  const std::string at_limit = write("kernel-at-limit", std::vector<uint8_t>(max));
  const fs::path out = scratch("kernel-at-limit.out");
  Outcome k = mkimage("--kernel " + at_limit + " --out " + out.string());
  EXPECT_EQ(k.status, 0) << k.output;
  Outcome p = mkimage("--payload " + (out / "payload.lzma").string() + " --out " + scratch("payload-at-limit.out").string());
  EXPECT_EQ(p.status, 0) << p.output;

  // What mkimage would have made of a kernel one byte longer, given ready.
  const std::string over = write("payload-over-limit", payload::compress(std::vector<uint8_t>(max + 1), {}));
  Outcome r = mkimage("--payload " + over + " --out " + scratch("payload-over-limit.out").string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("mkimage: refused: the uncompressed size is 24772609 bytes; at most 24772608 fit"),
            std::string::npos)
      << r.output;
}

// Settings for which liblzma has no encoder (lc + lp above 4, lc above 8, pb above 4): a
// clear error that names them and the limit, a non-zero exit and no image. Such streams
// can only come ready, as a payload.
TEST(ImageBuild, KernelSettingsLiblzmaCannotEncodeAreAClearErrorAndBuildNoImage) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--lc 4 --lp 1", "mkimage: liblzma refuses lc 4, lp 1, pb 2 (it takes lc + lp <= 4, pb <= 4)"},
      {"--lc 8 --lp 4 --pb 4", "mkimage: liblzma refuses lc 8, lp 4, pb 4 (it takes lc + lp <= 4, pb <= 4)"},
      {"--lc 0 --lp 5", "mkimage: liblzma refuses lc 0, lp 5, pb 2 (it takes lc + lp <= 4, pb <= 4)"},
      {"--lc 9 --lp 0", "mkimage: liblzma refuses lc 9, lp 0, pb 2 (it takes lc + lp <= 4, pb <= 4)"},
      {"--pb 5", "mkimage: liblzma refuses lc 1, lp 2, pb 5 (it takes lc + lp <= 4, pb <= 4)"},
      {"--dict 100", "mkimage: liblzma needs a dictionary of at least 4096 bytes, not 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path out = scratch(std::string("liblzma-refuses ") + c.args);
    Outcome r = mkimage("--kernel " + images::test_kernel_path() + " " + c.args + " --out '" + out.string() + "'");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out / "loader.elf"));
  }
}

// With its checks off (the test-only path to hostile images), the link itself still
// stops an image whose copy would overrun its own source, with the script's sentence.
TEST(ImageBuild, LinkerAssertionStopsAnOverlappingImageEvenWithoutTheChecks) {
  imagebuild::Config c = images::startup_only();
  c.check = false;
  EXPECT_THROW(images::build(c, images::fake_stream(24772608 - 100), "overlap-unchecked"), std::runtime_error);
}

}  // namespace
