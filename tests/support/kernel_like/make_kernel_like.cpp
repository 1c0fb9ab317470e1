// Makes a kernel-like payload for the large boots and the benchmarks: big-endian MIPS code
// and data of the cross toolchain's C runtime, concatenated in the order given and gone
// round again until the given size, the size of a real router kernel with its initial RAM
// file system. Usage: make_kernel_like OUT SIZE FILE...
//
// Each FILE must be a big-endian MIPS ELF file. A shared object is taken whole, as an
// initial RAM file system holds it. An executable (ET_EXEC) is taken as its loadable image,
// the way a kernel's raw image is made from its linked ELF: the bytes of each PT_LOAD
// segment at their address from the first one's, the gaps between them zero.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be16(const Bytes& b, size_t o) { return uint32_t(b.at(o)) << 8 | b.at(o + 1); }
uint32_t be32(const Bytes& b, size_t o) { return be16(b, o) << 16 | be16(b, o + 2); }

// The bytes that one FILE contributes (see the usage above).
Bytes contribution(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes b(std::istreambuf_iterator<char>(in), {});
  const bool mips_be = b.size() >= 52 && std::memcmp(b.data(), "\x7f" "ELF", 4) == 0 && b[4] == 1 &&
                       b[5] == 2 && be16(b, 18) == 8;  // ELFCLASS32, big-endian, EM_MIPS
  if (!mips_be) throw std::runtime_error(path + " is not a 32-bit big-endian MIPS ELF file");
  constexpr uint32_t kExec = 2, kLoad = 1;
  if (be16(b, 16) != kExec) return b;
  const uint32_t phoff = be32(b, 28), phentsize = be16(b, 42), phnum = be16(b, 44);
  Bytes image;
  uint32_t first = 0;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + size_t(i) * phentsize;
    if (be32(b, ph) != kLoad) continue;
    const uint32_t offset = be32(b, ph + 4), vaddr = be32(b, ph + 8), filesz = be32(b, ph + 16);
    if (image.empty() && first == 0) first = vaddr;
    if (vaddr < first || size_t(offset) + filesz > b.size()) throw std::runtime_error(path + ": odd segments");
    image.resize(std::max<size_t>(image.size(), vaddr - first + size_t(filesz)));
    std::copy_n(b.begin() + offset, filesz, image.begin() + (vaddr - first));
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: make_kernel_like OUT SIZE FILE...\n";
    return 64;
  }
  try {
    const size_t size = std::stoul(argv[2]);
    std::vector<Bytes> parts;
    for (int i = 3; i < argc; ++i) parts.push_back(contribution(argv[i]));
    Bytes out;
    if (std::all_of(parts.begin(), parts.end(), [](const Bytes& p) { return p.empty(); }))
      throw std::runtime_error("no bytes in the files given");
    while (out.size() < size)
      for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    out.resize(size);
    std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  } catch (const std::exception& e) {
    std::cerr << "make_kernel_like: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
