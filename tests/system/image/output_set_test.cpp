// The output folder holds the old set of products or the whole new one, never a mix: a
// build that fails half-way (a write that fails, as on a full disk) or is refused leaves it
// as it was, byte for byte, with no scratch folder; with no old set it leaves nothing. The
// write failures come from a file-size limit on mkimage, which the linker and objcopy
// inherit, set just below the size of one product so that it strikes at that step.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/images/images.h"
#include "tests/support/images/mkimage_run.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

struct Step {
  const char* name;
  const std::vector<std::string>* input;  // mkimage's arguments but --out
  uint64_t limit;                         // RLIMIT_FSIZE; 0: none
  int status;
  std::string said;                       // expected in the error, before "; OUT is left as it was"
};

// mkimage with `input` (its arguments but --out), into `out`.
images::Run mkimage_into(const std::vector<std::string>& input, const std::string& out,
                         const images::Limits& limits = {}) {
  std::vector<std::string> args = input;
  args.insert(args.end(), {"--out", out});
  return images::run_mkimage(args, limits);
}

// Copies `files` into a fresh folder `dir` (which must not exist).
void put(const std::string& dir, const Files& files) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) images::write_file(dir + "/" + name, bytes);
}

TEST(OutputSet, AFailedOrRefusedBuildLeavesTheOutputFolderAsItWas) {
  const std::string dir = images::fresh_dir("output-set");
  const std::string kernel = images::test_kernel_path();
  // A 64 KiB kernel of bytes that do not compress: its payload is the largest product.
  std::vector<uint8_t> noise(65536);
  uint32_t x = 12345;
  for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
  images::write_file(dir + "/noise.bin", noise);

  const std::vector<std::string> old_input{"--kernel", kernel, "--lc", "0", "--lp", "0"};
  const std::vector<std::string> noise_input{"--kernel", dir + "/noise.bin"};
  const std::vector<std::string> small_input{"--kernel", kernel};
  const std::vector<std::string> refused_input{"--kernel", kernel, "--ram", "4096"};  // no room for the workspace
  auto built = [&](const std::vector<std::string>& input, const std::string& out) {
    const images::Run r = mkimage_into(input, out);
    EXPECT_EQ(r.status, 0) << r.err;
    return images::files_in(out);
  };
  const Files old_set = built(old_input, dir + "/old");
  const Files noise_set = built(noise_input, dir + "/noise-set");
  const Files small_set = built(small_input, dir + "/small-set");
  ASSERT_EQ(old_set.size(), 7u);
  ASSERT_NE(old_set, small_set);
  const uint64_t payload_size = noise_set.at("payload.lzma").size();
  const uint64_t linked_size = noise_set.at("loader-linked.elf").size();
  ASSERT_GT(linked_size, payload_size + 4096) << "the sizes the steps rely on";

  const Step steps[] = {
      {"the layout probe's object", &noise_input, 100, 2, "objcopy failed (exit status 1) for the layout probe"},
      {"payload.lzma", &noise_input, payload_size - 1, 2, "cannot write {out}/payload.lzma: File too large"},
      {"the payload's object", &noise_input, payload_size, 2, "objcopy failed (exit status 1) from payload.lzma"},
      {"loader-linked.elf", &noise_input, linked_size - 1, 2, "ld failed (exit status 1) linking loader-linked.elf"},
      {"loader.dis, the last product", &small_input, small_set.at("loader.dis").size() - 1, 2,
       "cannot write {out}/loader.dis: File too large"},
      {"a refusal", &refused_input, 0, 1, ""},
      {"a build", &small_input, 0, 0, ""},
  };
  for (const Step& s : steps) {
    for (const bool with_old_set : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (with_old_set ? ", over an old set" : ", no old set"));
      const std::string out = dir + "/out";
      fs::remove_all(out);
      if (with_old_set) put(out, old_set);
      const images::Run r = mkimage_into(*s.input, out, {.file_size = s.limit});
      EXPECT_EQ(r.status, s.status) << r.err;
      if (!s.said.empty()) {
        std::string said = s.said;
        if (const size_t at = said.find("{out}"); at != std::string::npos) said.replace(at, 5, out);
        EXPECT_NE(r.err.find(said + "; " + out + " is left as it was"), std::string::npos) << r.err;
      }
      if (s.status == 0) {
        EXPECT_TRUE(images::files_in(out) == small_set) << "the whole new set, byte for byte, and nothing else";
      } else if (with_old_set) {
        EXPECT_TRUE(images::files_in(out) == old_set) << "the old set, byte for byte, and nothing else";
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
    }
  }
}

// An output folder that exists but is empty stays so when the build fails; folders above it
// that the build made for it go as well.
TEST(OutputSet, AFailedBuildRemovesOnlyTheFoldersItMade) {
  const std::string dir = images::fresh_dir("output-folders");
  fs::create_directories(dir + "/empty");
  for (const std::string& out : {dir + "/empty", dir + "/made/for/it"}) {
    SCOPED_TRACE(out);
    const images::Run r = mkimage_into({"--kernel", images::test_kernel_path(), "--ram", "4096"}, out);
    EXPECT_EQ(r.status, 1) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir + "/empty"));
  EXPECT_FALSE(fs::exists(dir + "/made"));
}

}  // namespace
