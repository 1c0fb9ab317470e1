// Counts a boot's instructions by phase (see target_cost.h). The phase boundaries are
// milestones: the first execution of an address. startup's labels run at the load address
// (the copy happens before the jump to the link address); the ends of lzma_decode and
// flush_kernel_caches are the return addresses of their one call each, found by scanning the
// raw image for the jal.
#include "bench/target_cost.h"

#include <stdexcept>

#include "boot/memory_map.h"
#include "sim/board.h"
#include "tests/support/images/images.h"

namespace bench {

namespace {

uint32_t symbol(const std::map<std::string, uint32_t>& sym, const std::string& name) {
  auto it = sym.find(name);
  if (it == sym.end()) throw std::runtime_error("loader-linked.elf has no symbol " + name);
  return it->second;
}

// The address after the delay slot of the only `jal target` in the code: the call's return.
uint32_t return_from_call(const std::vector<uint8_t>& bin, uint32_t code_end, uint32_t target) {
  const uint32_t jal = 0x0C000000u | ((target >> 2) & 0x03FFFFFFu);
  uint32_t found = 0, count = 0;
  for (uint32_t a = LOADER_ADDR; a + 4 <= code_end; a += 4) {
    const size_t o = a - LOADER_ADDR;
    const uint32_t w = uint32_t(bin[o]) << 24 | uint32_t(bin[o + 1]) << 16 | uint32_t(bin[o + 2]) << 8 | bin[o + 3];
    if (w == jal) found = a + 8, ++count;
  }
  if (count != 1) throw std::runtime_error("expected one call of " + std::to_string(target));
  return found;
}

}  // namespace

TargetCost measure_boot(const std::string& elf, const std::string& linked, const std::string& bin_path,
                        const std::vector<uint8_t>& kernel) {
  const auto sym = boardsim::elf_symbols(linked);
  const std::vector<uint8_t> bin = images::read_file(bin_path);
  const uint32_t rodata = symbol(sym, "_rodata_start");
  const uint32_t bss = symbol(sym, "_bss_start");
  const auto at_load = [&](const char* name) { return symbol(sym, name) - LOADER_ADDR + KERNEL_LOAD_ADDR; };

  enum { kCopy, kImageFlush, kImageFlushEnd, kDecode, kDecodeEnd, kFlush, kFlushEnd, kCount };
  boardsim::Options o;
  o.milestones.resize(kCount);
  o.milestones[kCopy] = at_load("copy_word");
  o.milestones[kImageFlush] = at_load("flush_line");
  o.milestones[kImageFlushEnd] = at_load("sync_copy");
  o.milestones[kDecode] = symbol(sym, "lzma_decode");
  o.milestones[kDecodeEnd] = return_from_call(bin, rodata, o.milestones[kDecode]);
  o.milestones[kFlush] = symbol(sym, "flush_kernel_caches");
  o.milestones[kFlushEnd] = return_from_call(bin, rodata, o.milestones[kFlush]);

  boardsim::Board board(o);
  board.load_image_file(elf);
  board.load_symbols(linked);
  const boardsim::Result r = board.run();
  if (r.end != boardsim::End::KernelEntry) throw std::runtime_error("boot did not reach the kernel: " + r.end_detail);
  if (board.read(KERNEL_LOAD_ADDR, uint32_t(kernel.size())) != kernel)
    throw std::runtime_error("the decoded kernel differs from the payload's input");
  const auto m = [&](int i) {
    if (!r.milestones[i]) throw std::runtime_error("a phase boundary was never reached");
    return *r.milestones[i];
  };

  TargetCost c;
  c.boot = r.kernel_entry_instructions.value_or(r.instructions);
  c.copy = m(kImageFlush) - m(kCopy);
  c.copy_words = (bss - LOADER_ADDR) / 4;
  c.image_flush = m(kImageFlushEnd) - m(kImageFlush);
  c.image_lines = (bss - LOADER_ADDR + CACHE_LINE_SIZE - 1) / CACHE_LINE_SIZE;
  c.decode = m(kDecodeEnd) - m(kDecode);
  c.output_flush = m(kFlushEnd) - m(kFlush);
  c.output_lines = kernel.empty() ? 0 : (kernel.size() - 1) / CACHE_LINE_SIZE + 1;
  c.stack_depth = r.stack_depth;
  c.code_bytes = rodata - LOADER_ADDR;
  c.rodata_bytes = symbol(sym, "_lzma_data_start") - rodata;
  return c;
}

}  // namespace bench
