// A small reader for the 32-bit big-endian MIPS ELF files of the image build: the image
// file and the loader as linked. Used by the image build to read the link's symbols, and
// by tests to check every field of the image file.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace elf32 {

struct Header {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version, entry, phoff, shoff, flags;
  uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct ProgramHeader {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct Section {
  std::string name;
  uint32_t name_offset, type, flags, addr, offset, size, link, info, addralign, entsize;
};
struct Symbol {
  std::string name;
  uint32_t name_offset, value, size;
  uint8_t info, other;
  uint16_t shndx;
  uint8_t bind() const { return info >> 4; }
  uint8_t type() const { return info & 0xF; }
};

struct File {
  std::vector<uint8_t> bytes;
  Header header{};
  std::vector<ProgramHeader> segments;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;  // in table order, the null symbol first

  const Section* section(const std::string& name) const;
  std::optional<uint32_t> symbol(const std::string& name) const;
  std::map<std::string, uint32_t> symbol_map() const;
};

// Reads and parses a file; throws std::runtime_error with the reason on a malformed file.
File read(const std::string& path);
File parse(std::vector<uint8_t> bytes);

}  // namespace elf32
