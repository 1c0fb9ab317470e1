// The image file and the raw image, field by field: the ELF header, the one program
// header, the five sections with their string tables, the symbols, the file order, and the
// link-time symbols of the memory map for payloads that leave no gap and the widest gap.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/memory_map.h"
#include "tests/support/images/images.h"
#include "tools/elf32.h"

namespace {

struct Built {
  imagebuild::Products p;
  elf32::File image, linked;
  std::vector<uint8_t> bin, stream;
};

Built build(const std::vector<uint8_t>& stream, const std::string& name) {
  Built b;
  b.stream = stream;
  b.p = images::build(images::startup_only(), stream, name);
  b.image = elf32::read(b.p.elf);
  b.linked = elf32::read(b.p.linked);
  b.bin = images::read_file(b.p.bin);
  return b;
}

uint32_t align(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

TEST(ImageFile, HeaderProgramHeaderSectionsAndSymbolsHaveTheirRequiredValues) {
  Built b = build(images::fake_stream(5001), "fields");
  const elf32::File& f = b.image;
  const uint32_t size = uint32_t(b.bin.size());

  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(f.header.ident, ident, 16));
  EXPECT_EQ(f.header.type, 2);       // EXEC
  EXPECT_EQ(f.header.machine, 8);    // MIPS
  EXPECT_EQ(f.header.version, 1u);
  EXPECT_EQ(f.header.entry, KERNEL_LOAD_ADDR);
  EXPECT_EQ(f.header.phoff, 52u);
  EXPECT_EQ(f.header.flags, 0u);
  EXPECT_EQ(f.header.ehsize, 52);
  EXPECT_EQ(f.header.phentsize, 32);
  EXPECT_EQ(f.header.phnum, 1);
  EXPECT_EQ(f.header.shentsize, 40);
  EXPECT_EQ(f.header.shnum, 5);
  EXPECT_EQ(f.header.shstrndx, 4);

  ASSERT_EQ(f.segments.size(), 1u);
  const elf32::ProgramHeader& ph = f.segments[0];
  EXPECT_EQ(ph.type, 1u);            // LOAD
  EXPECT_EQ(ph.offset, 0x1000u);
  EXPECT_EQ(ph.vaddr, KERNEL_LOAD_ADDR);
  EXPECT_EQ(ph.paddr, KERNEL_LOAD_ADDR);
  EXPECT_EQ(ph.filesz, size);
  EXPECT_EQ(ph.memsz, size);
  EXPECT_EQ(ph.flags, 5u);           // read + execute
  EXPECT_EQ(ph.align, 0x1000u);

  // Sections: null, .text over the segment, then the three tables one after another.
  const uint32_t symtab_off = align(0x1000 + size, 4);
  const uint32_t strtab_off = symtab_off + 96, shstrtab_off = strtab_off + 81;
  struct Row { const char* name; uint32_t type, flags, addr, offset, size, link, info, align, entsize; };
  const Row rows[] = {
      {"", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {".text", 1, 0x6 /* alloc, execute */, KERNEL_LOAD_ADDR, 0x1000, size, 0, 0, 1, 0},
      {".symtab", 2, 0, 0, symtab_off, 96, 3, 2, 4, 16},
      {".strtab", 3, 0, 0, strtab_off, 81, 0, 0, 1, 0},
      {".shstrtab", 3, 0, 0, shstrtab_off, 33, 0, 0, 1, 0},
  };
  ASSERT_EQ(f.sections.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const elf32::Section& s = f.sections[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(s.name, r.name);
    EXPECT_EQ(s.type, r.type);
    EXPECT_EQ(s.flags, r.flags);
    EXPECT_EQ(s.addr, r.addr);
    EXPECT_EQ(s.offset, r.offset);
    EXPECT_EQ(s.size, r.size);
    EXPECT_EQ(s.link, r.link);
    EXPECT_EQ(s.info, r.info);
    EXPECT_EQ(s.addralign, r.align);
    EXPECT_EQ(s.entsize, r.entsize);
  }
  // The string tables hold exactly these names, in this order.
  auto table = [&](const elf32::Section& s) {
    return std::string(reinterpret_cast<const char*>(f.bytes.data() + s.offset), s.size);
  };
  EXPECT_EQ(table(f.sections[4]), std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
  EXPECT_EQ(table(f.sections[3]),
            std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                        "_binary_loader_bin_end\0", 81));

  // Section header table last, on a 4-byte boundary; nothing after it.
  EXPECT_EQ(f.header.shoff, align(shstrtab_off + 33, 4));
  EXPECT_EQ(f.bytes.size(), f.header.shoff + 5 * 40u);

  struct Sym { const char* name; uint32_t value; uint8_t bind, type; uint16_t shndx; };
  const Sym syms[] = {
      {"", 0, 0, 0, 0},
      {"", KERNEL_LOAD_ADDR, 0, 3 /* section */, 1},
      {"startup", KERNEL_LOAD_ADDR, 1, 0, 1},
      {"_binary_loader_bin_size", size, 1, 0, 0xfff1 /* absolute */},
      {"_binary_loader_bin_start", KERNEL_LOAD_ADDR, 1, 0, 1},
      {"_binary_loader_bin_end", KERNEL_LOAD_ADDR + size, 1, 0, 1},
  };
  ASSERT_EQ(f.symbols.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.symbols[i].name, syms[i].name);
    EXPECT_EQ(f.symbols[i].value, syms[i].value);
    EXPECT_EQ(f.symbols[i].size, 0u);
    EXPECT_EQ(f.symbols[i].bind(), syms[i].bind);
    EXPECT_EQ(f.symbols[i].type(), syms[i].type);
    EXPECT_EQ(f.symbols[i].other, 0);
    EXPECT_EQ(f.symbols[i].shndx, syms[i].shndx);
  }

  // File order: headers, zeros up to 0x1000, the raw image byte for byte.
  for (uint32_t i = 52 + 32; i < 0x1000; ++i) ASSERT_EQ(f.bytes[i], 0) << "offset " << i;
  EXPECT_TRUE(std::equal(b.bin.begin(), b.bin.end(), f.bytes.begin() + 0x1000));
}

// The raw image: startup at its first byte, the payload from the first 4-byte boundary
// after the read-only data to the image's last byte; the symbols follow the map's rules.
TEST(ImageLayout, SymbolsFollowTheMapForGapsOfZeroAndThirtyOne) {
  Built probe = build(images::fake_stream(13), "gap-probe");
  const uint32_t data_start = *probe.linked.symbol("_lzma_data_start");
  ASSERT_EQ(data_start % 4, 0u);
  const uint32_t to_line = 32 - data_start % 32;
  struct Case { const char* name; uint32_t length; uint32_t gap; };
  const Case cases[] = {
      {"gap-0", 96 + to_line, 0},         // payload ends on a line boundary
      {"gap-31", 96 + to_line + 1, 31},   // one byte past one
      {"gap-24", 96 + to_line + 8, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(images::fake_stream(c.length), c.name);
    auto sym = [&](const char* n) { return *b.linked.symbol(n); };
    const uint32_t end = sym("_lzma_data_end");
    EXPECT_EQ(sym("_lzma_data_start"), data_start);
    EXPECT_EQ(end, data_start + c.length);
    EXPECT_EQ(sym("_bss_start") - end, c.gap);
    EXPECT_EQ(sym("_bss_start") % 32, 0u);
    EXPECT_EQ(sym("_bss_end"), sym("_bss_start") + 32);
    EXPECT_EQ(sym("_stack_top"), sym("_bss_end") + LOADER_STACK_SIZE);
    EXPECT_EQ(sym("startup"), LOADER_ADDR);

    // The raw image runs from LOADER_ADDR to the payload's last byte, and the image
    // file's symbols and segment agree with it.
    ASSERT_EQ(b.bin.size(), end - LOADER_ADDR);
    EXPECT_TRUE(std::equal(b.stream.begin(), b.stream.end(), b.bin.begin() + (data_start - LOADER_ADDR)));
    EXPECT_EQ(*b.image.symbol("_binary_loader_bin_end") - *b.image.symbol("_binary_loader_bin_start"),
              *b.image.symbol("_binary_loader_bin_size"));
    EXPECT_EQ(*b.image.symbol("_binary_loader_bin_size"), b.bin.size());
    // startup's first instruction, mtc0 zero, WatchLo, is the image's first word.
    EXPECT_EQ((uint32_t(b.bin[0]) << 24 | b.bin[1] << 16 | b.bin[2] << 8 | b.bin[3]), 0x40809000u);
  }
}

}  // namespace
