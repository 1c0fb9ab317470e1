// Reading the 32-bit big-endian MIPS ELF files that the simulator boots: the image file (its
// loadable segments and entry) and the loader as linked (its symbol table). Throws
// std::runtime_error with the file name on anything it cannot read.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace boardsim {

struct ElfSegment {
  uint32_t vaddr, memsz;
  std::vector<uint8_t> bytes;  // the file part (filesz bytes); the rest up to memsz is zero
};

struct ElfFile {
  uint32_t entry = 0;
  std::vector<ElfSegment> loads;            // PT_LOAD segments, in table order
  std::map<std::string, uint32_t> symbols;  // named symbols of .symtab
};

ElfFile read_elf(const std::string& path);

}  // namespace boardsim
