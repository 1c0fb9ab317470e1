// The simulator's view of an ELF file, read with the image build's own ELF reader
// (tools/elf32.h): the entry, the loadable segments and the named symbols. Errors carry the
// file name.
#include "sim/elf.h"

#include <stdexcept>

#include "sim/board.h"
#include "tools/cli.h"
#include "tools/elf32.h"

namespace boardsim {

ElfFile read_elf(const std::string& path) {
  std::vector<uint8_t> bytes = cli::read_file(path);  // "cannot read <path>: <reason>"
  elf32::File e;
  try {
    e = elf32::parse(std::move(bytes));
  } catch (const std::exception& x) {
    throw std::runtime_error(path + ": " + x.what());
  }
  if (e.header.machine != 8) throw std::runtime_error(path + ": not a MIPS ELF file");
  ElfFile f;
  f.entry = e.header.entry;
  for (const elf32::ProgramHeader& ph : e.segments) {
    if (ph.type != 1 /* PT_LOAD */ || ph.memsz == 0) continue;
    if (uint64_t(ph.offset) + ph.filesz > e.bytes.size()) throw std::runtime_error(path + ": truncated ELF file");
    f.loads.push_back({ph.vaddr, ph.memsz,
                       {e.bytes.begin() + ph.offset, e.bytes.begin() + ph.offset + ph.filesz}});
  }
  f.symbols = e.symbol_map();
  return f;
}

std::map<std::string, uint32_t> elf_symbols(const std::string& path) { return read_elf(path).symbols; }

}  // namespace boardsim
