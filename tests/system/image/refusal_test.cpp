// The image build refuses every payload that the memory map cannot hold, with a message
// that names the limit and the numbers, and builds the ones right at the limits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/images/images.h"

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

fs::path scratch(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("refusal-" + std::to_string(getpid()));
  fs::create_directories(d);
  return d / name;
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

// With its checks off (the test-only path to hostile images), the link itself still
// stops an image whose copy would overrun its own source, with the script's sentence.
TEST(ImageBuild, LinkerAssertionStopsAnOverlappingImageEvenWithoutTheChecks) {
  imagebuild::Config c = images::startup_only();
  c.check = false;
  EXPECT_THROW(images::build(c, images::fake_stream(24772608 - 100), "overlap-unchecked"), std::runtime_error);
}

}  // namespace
