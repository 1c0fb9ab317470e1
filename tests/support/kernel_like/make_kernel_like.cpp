// Makes a kernel-like payload for the large boots and the benchmarks: big-endian MIPS code
// and data from the cross toolchain's libraries (ELF files for MIPS big-endian, and ar
// archives of them), concatenated in the order given until the given size, the size of a
// real router kernel with its initial RAM file system. Usage: make_kernel_like OUT SIZE
// FILE-OR-DIR... (a folder gives its files in name order; files that are not MIPS
// big-endian ELF or archives are passed over).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static bool mips_be(const std::vector<char>& b) {
  if (b.size() >= 20 && std::memcmp(b.data(), "\x7f" "ELF", 4) == 0)
    return b[5] == 2 && b[18] == 0 && b[19] == 8;  // big-endian, EM_MIPS
  return b.size() >= 8 && std::memcmp(b.data(), "!<arch>\n", 8) == 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: make_kernel_like OUT SIZE FILE-OR-DIR...\n";
    return 64;
  }
  const size_t size = std::stoul(argv[2]);
  std::vector<fs::path> files;
  for (int i = 3; i < argc; ++i) {
    if (fs::is_regular_file(argv[i])) {
      files.push_back(argv[i]);
      continue;
    }
    if (!fs::is_directory(argv[i])) continue;
    std::vector<fs::path> in_dir;
    for (const auto& e : fs::recursive_directory_iterator(argv[i]))
      if (e.is_regular_file() && !e.is_symlink()) in_dir.push_back(e.path());
    std::sort(in_dir.begin(), in_dir.end());
    files.insert(files.end(), in_dir.begin(), in_dir.end());
  }
  std::vector<char> out;
  // The libraries hold less than a kernel: go round them again, as a kernel's own code
  // repeats what sits far back, beyond the dictionary.
  for (int round = 0; round < 4 && out.size() < size; ++round)
    for (const fs::path& p : files) {
      std::ifstream in(p, std::ios::binary);
      std::vector<char> b(std::istreambuf_iterator<char>(in), {});
      if (!mips_be(b)) continue;
      out.insert(out.end(), b.begin(), b.end());
      if (out.size() >= size) break;
    }
  if (out.size() < size) {
    std::cerr << "make_kernel_like: only " << out.size() << " bytes of MIPS code found\n";
    return 1;
  }
  out.resize(size);
  std::ofstream(argv[1], std::ios::binary).write(out.data(), std::streamsize(out.size()));
  return 0;
}
