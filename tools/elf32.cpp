// Parsing of 32-bit big-endian ELF files: header, program headers, sections, symbols.
#include "tools/elf32.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elf32 {
namespace {

// Bounds-checked big-endian reads over the file's bytes. It holds a reference, not a copy, so the
// vector must outlive it and keep its size.
struct Reader {
  const std::vector<uint8_t>& b;
  void need(uint64_t off, uint64_t n) const {
    // The sum is 64-bit, so a 32-bit offset near the top cannot wrap round and pass.
    if (off + n > b.size()) throw std::runtime_error("ELF file truncated");
  }
  uint8_t u8(uint32_t off) const { need(off, 1); return b[off]; }
  uint16_t u16(uint32_t off) const { need(off, 2); return uint16_t(b[off] << 8 | b[off + 1]); }
  uint32_t u32(uint32_t off) const {
    need(off, 4);
    // Each high byte is widened before its shift: 0x80 shifted by 24 would not fit in a signed
    // int.
    return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
  }
  std::string str(uint32_t table, uint32_t table_size, uint32_t off) const {
    if (off >= table_size) throw std::runtime_error("ELF string offset out of its table");
    need(table, table_size);
    const char* p = reinterpret_cast<const char*>(b.data() + table + off);
    // The length is capped at the table's end, so a last name without a terminating zero stays
    // inside the table.
    return std::string(p, strnlen(p, table_size - off));
  }
};

}  // namespace

File parse(std::vector<uint8_t> bytes) {
  File f;
  f.bytes = std::move(bytes);
  Reader r{f.bytes};
  if (f.bytes.size() < 4 || std::memcmp(f.bytes.data(), "\x7f" "ELF", 4) != 0)
    throw std::runtime_error("not an ELF file");
  r.need(0, 52);
  if (f.bytes[4] != 1 || f.bytes[5] != 2) throw std::runtime_error("not a 32-bit big-endian ELF file");
  Header& h = f.header;
  std::memcpy(h.ident, f.bytes.data(), 16);
  h.type = r.u16(16); h.machine = r.u16(18); h.version = r.u32(20); h.entry = r.u32(24);
  h.phoff = r.u32(28); h.shoff = r.u32(32); h.flags = r.u32(36); h.ehsize = r.u16(40);
  h.phentsize = r.u16(42); h.phnum = r.u16(44); h.shentsize = r.u16(46); h.shnum = r.u16(48);
  h.shstrndx = r.u16(50);

  for (uint32_t i = 0; i < h.phnum; ++i) {
    uint32_t o = h.phoff + i * h.phentsize;
    f.segments.push_back({r.u32(o), r.u32(o + 4), r.u32(o + 8), r.u32(o + 12), r.u32(o + 16),
                          r.u32(o + 20), r.u32(o + 24), r.u32(o + 28)});
  }
  for (uint32_t i = 0; i < h.shnum; ++i) {
    uint32_t o = h.shoff + i * h.shentsize;
    f.sections.push_back({"", r.u32(o), r.u32(o + 4), r.u32(o + 8), r.u32(o + 12), r.u32(o + 16),
                          r.u32(o + 20), r.u32(o + 24), r.u32(o + 28), r.u32(o + 32), r.u32(o + 36)});
  }
  if (h.shstrndx < f.sections.size()) {
    const Section& names = f.sections[h.shstrndx];
    for (Section& s : f.sections) s.name = r.str(names.offset, names.size, s.name_offset);
  }
  for (const Section& s : f.sections) {
    if (s.type != 2 /* SHT_SYMTAB */) continue;
    if (s.link >= f.sections.size()) throw std::runtime_error("symbol table without strings");
    const Section& strings = f.sections[s.link];
    for (uint32_t o = s.offset; o + 16 <= s.offset + s.size; o += 16) {
      Symbol sym{"", r.u32(o), r.u32(o + 4), r.u32(o + 8), r.u8(o + 12), r.u8(o + 13), r.u16(o + 14)};
      sym.name = r.str(strings.offset, strings.size, sym.name_offset);
      f.symbols.push_back(sym);
    }
  }
  return f;
}

File read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return parse(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// The pointer refers into this File's own vector, so it is valid only while that vector lives
// unchanged.
const Section* File::section(const std::string& name) const {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<uint32_t> File::symbol(const std::string& name) const {
  for (const Symbol& s : symbols)
    if (s.name == name) return s.value;
  return std::nullopt;
}

// For a repeated name emplace keeps the first value, which agrees with symbol().
std::map<std::string, uint32_t> File::symbol_map() const {
  std::map<std::string, uint32_t> m;
  for (const Symbol& s : symbols)
    if (!s.name.empty()) m.emplace(s.name, s.value);
  return m;
}

}  // namespace elf32
