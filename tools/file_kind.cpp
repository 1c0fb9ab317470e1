// Recognising ELF, .xz and .lzma files by their first bytes; see file_kind.h.
#include "tools/file_kind.h"

#include <algorithm>
#include <cstdio>

#include "boot/memory_map.h"
#include "tools/payload.h"

namespace imagebuild {
namespace {

// A dictionary size that an LZMA encoder writes into a .lzma header: 2^n or 2^n + 2^(n-1)
// (what liblzma rounds to), from its least, 4 KiB, up.
bool plausible_dictionary(uint32_t d) {
  if (d < 4096) return false;
  const uint32_t low = d & -d;  // the lowest set bit
  return d == low || d == 3 * low;
}

// Whether the file is one ELF file, whole: the magic, a class, a byte order and version 1 as
// the ELF format defines them, and headers whose tables and segments reach the file's end
// (ld puts the section headers last). A raw image that merely starts with an ELF file (a
// linked program followed by other data, as a test's kernel-like payload is) is no ELF file.
bool whole_elf(std::span<const uint8_t> b) {
  if (b.size() < 16 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') return false;
  if ((b[4] != 1 && b[4] != 2) || (b[5] != 1 && b[5] != 2) || b[6] != 1) return false;
  const bool wide = b[4] == 2, big = b[5] == 2;
  auto field = [&](size_t at, size_t bytes) -> uint64_t {
    if (at + bytes > b.size()) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t(b[at + (big ? bytes - 1 - i : i)]) << (8 * i);
    return v;
  };
  const size_t word = wide ? 8 : 4;  // the size of an address or offset
  const uint64_t header = wide ? 64 : 52;
  if (b.size() < header) return false;
  const uint64_t phoff = field(24 + word, word), shoff = field(24 + 2 * word, word);
  const size_t sizes = 24 + 3 * word + 4;  // after e_entry, e_phoff, e_shoff and e_flags
  const uint64_t phentsize = field(sizes + 2, 2), phnum = field(sizes + 4, 2);
  const uint64_t shentsize = field(sizes + 6, 2), shnum = field(sizes + 8, 2);
  uint64_t end = std::max({header, phoff + phnum * phentsize, shoff + shnum * shentsize});
  for (uint64_t i = 0; i < phnum; ++i) {  // p_offset and p_filesz of each program header
    const size_t ph = size_t(phoff + i * phentsize);
    end = std::max(end, wide ? field(ph + 8, 8) + field(ph + 32, 8) : field(ph + 4, 4) + field(ph + 16, 4));
  }
  return end >= b.size();
}

}  // namespace

FileKind file_kind(std::span<const uint8_t> b) {
  if (whole_elf(b)) return FileKind::Elf;
  const uint8_t xz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (b.size() >= 6 && std::equal(xz, xz + 6, b.begin())) return FileKind::Xz;
  // .lzma: properties below 225, an encoder's dictionary size, a stated size that is
  // "unknown" or fits in 32 bits, and the range coder's first byte, which is always 0.
  if (const auto h = payload::parse_header(b); h && b.size() > payload::HEADER_SIZE) {
    if (h->props < 225 && plausible_dictionary(h->dict) &&
        (h->size == payload::UNKNOWN_SIZE || h->size >> 32 == 0) && b[payload::HEADER_SIZE] == 0)
      return FileKind::Lzma;
  }
  return FileKind::Other;
}

std::string kernel_refusal(std::span<const uint8_t> b, const std::string& path) {
  char where[96];
  std::snprintf(where, sizeof where, "between KERNEL_LOAD_ADDR 0x%08x and LOADER_ADDR 0x%08x",
                KERNEL_LOAD_ADDR, LOADER_ADDR);
  if (b.size() < 4)
    return "the kernel " + path + " is " + std::to_string(b.size()) +
           (b.size() == 1 ? " byte" : " bytes") + "; a kernel needs at least one 4-byte instruction word";
  if (b.size() > MAX_KERNEL_SIZE)
    return "the kernel " + path + " is " + std::to_string(b.size()) + " bytes; at most " +
           std::to_string(MAX_KERNEL_SIZE) + " fit " + where;
  switch (file_kind(b)) {
    case FileKind::Elf: {
      const bool elf_name = path.size() > 4 && path.compare(path.size() - 4, 4, ".elf") == 0;
      const std::string raw = (elf_name ? path.substr(0, path.size() - 4) : path) + ".bin";
      return path + " is an ELF file (a vmlinux?), not a raw kernel image: the loader copies the kernel's "
             "bytes to KERNEL_LOAD_ADDR and jumps to the first; make the raw image with "
             "`mips-linux-gnu-objcopy -O binary " + path + " " + raw + "` and give that";
    }
    case FileKind::Xz:
      return path + " is an .xz file, not a raw kernel, and the loader takes LZMA streams only in the "
             ".lzma form: unpack it (xz -dk " + path + ") and give the raw kernel";
    case FileKind::Lzma: {
      const payload::Header h = *payload::parse_header(b);
      return path + " looks like an LZMA stream (a .lzma header: lc " + std::to_string(h.lc()) + ", lp " +
             std::to_string(h.lp()) + ", pb " + std::to_string(h.pb()) + ", dictionary " + std::to_string(h.dict) +
             " bytes), not a raw kernel: give it as --payload (PAYLOAD= with make) to use it as it is";
    }
    case FileKind::Other:
      break;
  }
  return "";
}

}  // namespace imagebuild
