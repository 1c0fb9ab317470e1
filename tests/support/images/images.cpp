// Test-side image making (see images.h). Paths come from CMake as definitions.
#include "tests/support/images/images.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace images {

imagebuild::Config loader() { return imagebuild::default_config(); }

imagebuild::Config startup_only() {
  imagebuild::Config c = imagebuild::default_config();
  c.objects = {IMAGES_STARTUP_OBJ, IMAGES_STOP_MAIN_OBJ};
  c.decode = false;  // the main routine only halts: the payload is never decoded
  return c;
}

namespace {
// Test processes run side by side (one per test case): each builds under a folder of its
// own, removed when it exits.
// (Never destroyed: the exit handler still needs it after static destructors ran.)
const std::filesystem::path& process_dir() {
  static const std::filesystem::path* dir = [] {
    auto* d = new std::filesystem::path(std::filesystem::path(IMAGES_OUT_DIR) / std::to_string(getpid()));
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(process_dir(), ec); });
    return d;
  }();
  return *dir;
}
}  // namespace

imagebuild::Products build(const imagebuild::Config& config, const std::vector<uint8_t>& stream,
                           const std::string& name) {
  std::filesystem::path dir = process_dir() / name;
  std::filesystem::remove_all(dir);
  return imagebuild::build(config, stream, dir.string());
}

std::string fresh_dir(const std::string& name) {
  const std::filesystem::path dir = process_dir() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::vector<uint8_t> fake_stream(uint32_t total, uint8_t props, uint64_t size, uint32_t dict) {
  std::vector<uint8_t> s(total < 13 ? 13 : total);
  s[0] = props;
  for (int i = 0; i < 4; ++i) s[1 + i] = uint8_t(dict >> (8 * i));
  for (int i = 0; i < 8; ++i) s[5 + i] = uint8_t(size >> (8 * i));
  for (uint32_t i = 13; i < s.size(); ++i) s[i] = uint8_t(i * 7 + 3);
  s.resize(total);
  return s;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string test_kernel_path() { return IMAGES_TEST_KERNEL; }
std::string mkimage_path() { return IMAGES_MKIMAGE; }
std::string objdump_path() { return IMAGES_OBJDUMP; }

}  // namespace images
