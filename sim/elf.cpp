// ELF32 big-endian reader for the simulator: header, program headers (PT_LOAD only) and the
// symbol table found through the section headers. Bounds are checked on every field.
#include "sim/elf.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/board.h"

namespace boardsim {
namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2;

struct Reader {
  const std::string& path;
  const std::vector<uint8_t>& b;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(path + ": " + what);
  }
  void need(uint64_t off, uint64_t n) const {
    if (off + n > b.size()) fail("truncated ELF file");
  }
  uint32_t u32(uint64_t off) const {
    need(off, 4);
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
  }
  uint16_t u16(uint64_t off) const {
    need(off, 2);
    return uint16_t(b[off] << 8 | b[off + 1]);
  }
  std::string str(uint64_t off, uint64_t table_end) const {
    std::string s;
    while (off < table_end && off < b.size() && b[off] != 0) s.push_back(char(b[off++]));
    return s;
  }
};

}  // namespace

ElfFile read_elf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  Reader r{path, bytes};
  r.need(0, 52);
  if (bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') r.fail("not an ELF file");
  if (bytes[4] != 1 || bytes[5] != 2) r.fail("not a 32-bit big-endian ELF file");
  if (r.u16(18) != 8) r.fail("not a MIPS ELF file");

  ElfFile f;
  f.entry = r.u32(24);
  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);

  for (unsigned i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + uint64_t(i) * phentsize;
    if (r.u32(ph) != PT_LOAD) continue;
    const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), filesz = r.u32(ph + 16),
                   memsz = r.u32(ph + 20);
    if (memsz == 0) continue;
    r.need(offset, filesz);
    f.loads.push_back({vaddr, memsz, {bytes.begin() + offset, bytes.begin() + offset + filesz}});
  }

  for (unsigned i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t(i) * shentsize;
    if (r.u32(sh + 4) != SHT_SYMTAB) continue;
    const uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
    const uint32_t entsize = r.u32(sh + 36) ? r.u32(sh + 36) : 16;
    if (link >= shnum) r.fail("bad string table index");
    const uint64_t strsh = shoff + uint64_t(link) * shentsize;
    const uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
    r.need(off, size);
    for (uint64_t s = off; s + 16 <= uint64_t(off) + size; s += entsize) {
      const uint32_t name = r.u32(s);
      if (name == 0) continue;
      f.symbols[r.str(uint64_t(stroff) + name, uint64_t(stroff) + strsize)] = r.u32(s + 4);
    }
  }
  return f;
}

std::map<std::string, uint32_t> elf_symbols(const std::string& path) { return read_elf(path).symbols; }

}  // namespace boardsim
