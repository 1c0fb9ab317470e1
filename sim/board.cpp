// The board on Unicorn 2: RAM, UART, firmware stand-in, hooks and the end of a run.
//
// Instruction counting is exact without a per-instruction hook: a block hook adds each
// translation block's length before the block runs; a run that stops inside a block (a code
// hook, a faulting access) subtracts the instructions of the block from the stop point on.
// Blocks never end between a branch and its delay slot, and a stop requested at a delay slot
// takes effect after it, so stop points are placed on the branch instead.
//
// Hooks and their cost: one block hook over all code (counting, coherence of fetched lines,
// kernel entry, halt loop, budget); one write hook over all stores (coherence, regions,
// stack); a read hook only with Options::check_reads; single-address code hooks at the
// loader's CACHE and SYNC instructions, at stop_at and at the milestones.
//
// CACHE and SYNC words are found as they are about to run, whatever the image: the first
// block to run from a line written (or placed) since it was last looked at takes the slow
// path, which reads the line's eight words and hooks each CACHE or SYNC among them at its
// kseg0 and kseg1 address; when it added a hook it drops the translated code of those lines
// and resumes, so that the block is translated again with its hooks.
//
// The same lines measure how much code Unicorn has translated: code that rewrites itself
// (an image that restarts itself) makes it translate again and again, and Unicorn 2.0.1
// crashes when its translation buffer fills mid-run. Past FRESH_CODE_LIMIT bytes of fresh
// code the run stops, drops every translation while no block runs, marks every line
// unscanned (so that code translated again is counted again) and goes on.
#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "boot/memory_map.h"
#include "console/ar7_uart.h"
#include "sim/elf.h"
#include "sim/memory_watch.h"
#include "sim/mips.h"
#include "sim/uart.h"
#include "tools/cli.h"

namespace boardsim {
namespace {

using namespace mips;

// The firmware's scratch page: boot ROM window at physical 0x1FC00000, outside RAM.
constexpr uint32_t SCRATCH = 0xBFC00000u;
constexpr uint32_t SCRATCH_SIZE = 0x1000;
constexpr uint32_t UART_PHYS = UART_BASE & PHYS_MASK;
constexpr uint32_t UART_WINDOW = 0x1000;
constexpr size_t FIRST_FEW = 16;
// Bytes of guest code (whole 32-byte lines) first run since the last drop of Unicorn's
// translations, at which they are dropped again. An image that restarts itself fills
// Unicorn's 1 GiB buffer when about 44 MB have been counted so (the same lines translated
// again in several blocks); a boot runs a few KiB once.
constexpr uint64_t FRESH_CODE_LIMIT = 4u << 20;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn failed ") + what + ": " + uc_strerror(e));
}

// Unicorn's (QEMU's) MIPS exception numbers.
const char* exception_name(uint32_t n) {
  switch (n) {
    case 11: return "instruction watch";
    case 12: return "address error on load or fetch (AdEL)";
    case 13: return "address error on store (AdES)";
    case 14: return "TLB refill";
    case 15: return "bus error on fetch";
    case 17: return "syscall";
    case 18: return "break";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 23: return "floating-point exception";
    case 24: return "data watch";
    case 26: return "TLB miss on load";
    case 27: return "TLB miss on store";
    case 28: return "bus error on data";
    default: return "exception";
  }
}

// Loads and stores: the width in bytes (0: not one), whether w stores, and whether it is one of
// the unaligned word forms (lwl, lwr, swl, swr), which touch the word around their address.
struct Access {
  unsigned width;
  bool store, partial;
};
Access access_of(uint32_t w) {
  switch (opcode(w)) {
    case 0x20: case 0x24: return {1, false, false};  // lb, lbu
    case 0x21: case 0x25: return {2, false, false};  // lh, lhu
    case 0x23: case 0x30: return {4, false, false};  // lw, ll
    case 0x22: case 0x26: return {4, false, true};   // lwl, lwr
    case 0x28: return {1, true, false};              // sb
    case 0x29: return {2, true, false};              // sh
    case 0x2B: case 0x38: return {4, true, false};   // sw, sc
    case 0x2A: case 0x2E: return {4, true, true};    // swl, swr
    default: return {0, false, false};
  }
}

uint32_t mtc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40800000u | rt << 16 | rd << 11 | sel; }
uint32_t mfc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40000000u | rt << 16 | rd << 11 | sel; }
constexpr uint32_t EHB = 0x000000C0u, NOP = 0;
constexpr unsigned T0 = 8;

}  // namespace

const char* to_string(End e) {
  switch (e) {
    case End::KernelEntry: return "kernel entry";
    case End::StopAddress: return "stop address";
    case End::Halt: return "halt";
    case End::BadAccess: return "bad access";
    case End::Exception: return "exception";
    case End::Budget: return "budget";
    case End::CoherenceFault: return "coherence fault";
  }
  return "?";
}

struct Board::Impl {
  struct Image {
    uint32_t at;                 // where the firmware placed it
    std::vector<uint8_t> bytes;
  };
  struct CodeHook {
    Impl* impl;
    size_t index;
  };

  Options opt;
  uc_engine* uc = nullptr;
  uint8_t* ram = nullptr;
  Result res;
  UartModel uart;
  MemoryWatch watch;
  std::optional<Image> image;
  std::optional<uint32_t> entry;
  std::optional<LoaderSymbols> syms;
  std::string linked_path;
  std::vector<uint8_t> linked_bytes;  // the linked ELF's first loaded segment, as in its file
  bool done = false;
  bool stub_failed = false;  // a firmware stub met an exception or an unmapped access

  // Run state, touched by the hooks.
  bool live = false;         // the image runs (not a firmware stub)
  bool ended = false;
  bool loader_phase = true;  // the loader runs; false once the kernel was entered
  bool ran_at_link = false;
  uint32_t link_span = KSEG1 - LOADER_ADDR;  // [LOADER_ADDR, + span): the loader at its link address
  bool fast = false;                          // live and not ended: on_block may take its short path
  uint64_t budget_fast = 0;                   // the budget, or no limit once its stop is hooked
  uint32_t stop_pc = 0xFFFFFFFFu;             // Options::stop_at, or an address no block starts at
  uint64_t count = 0;        // instructions of every block entered, the current one included
  uint32_t blk_start = 0, blk_end = 0;
  bool budget_armed = false, resume = false;
  uint32_t budget_stop = 0;
  // Where a run stopped in the block hook goes on: the block's own address. The PC register
  // is not brought up to date for the hook, and may still hold an earlier block's start.
  uint32_t resume_pc = 0;
  std::set<uint32_t> hooked;     // physical addresses of the CACHE and SYNC words hooked
  uint64_t fresh_code = 0;       // bytes of code first run since the last drop of translations
  bool drop_translations = false;
  std::vector<CodeHook> milestone_hooks;

  explicit Impl(Options o)
      : opt(std::move(o)),
        uart(opt.uart_busy_reads, res.console, res.uart, res.uart_accesses, res.uart_faults, res.uart_fault_count),
        watch(opt.ram_size) {
    if (!cli::ram_size_ok(opt.ram_size))
      throw std::invalid_argument(cli::ram_rule("the board's RAM size", std::to_string(opt.ram_size)));
    ram = static_cast<uint8_t*>(std::aligned_alloc(0x1000, opt.ram_size));
    if (!ram) throw std::bad_alloc();
    std::memset(ram, opt.ram_fill, opt.ram_size);
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "uc_open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KF), "CPU model 24Kf");
    // A kseg0 address maps physical memory: kseg0 and kseg1 both reach this RAM.
    check(uc_mem_map_ptr(uc, KSEG0, opt.ram_size, UC_PROT_ALL, ram), "mapping RAM");
    check(uc_mmio_map(uc, UART_BASE, UART_WINDOW, &Impl::on_uart_load, this, &Impl::on_uart_store, this),
          "mapping the UART");
    check(uc_mem_map(uc, SCRATCH, SCRATCH_SIZE, UC_PROT_ALL), "mapping the firmware page");
  }
  ~Impl() {
    if (uc) uc_close(uc);
    std::free(ram);
  }

  // ---- memory helpers (RAM only; p is physical) ----
  bool in_ram(uint32_t va, uint32_t n = 1) const {
    return is_unmapped_segment(va) && uint64_t(physical(va)) + n <= opt.ram_size;
  }
  uint32_t word(uint32_t va) const {
    const uint8_t* b = ram + physical(va);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  void place(uint32_t va, std::span<const uint8_t> bytes) {
    if (!in_ram(va, uint32_t(bytes.size())))
      throw std::out_of_range(hex(va) + "+" + std::to_string(bytes.size()) + " does not lie in the board's " +
                              std::to_string(opt.ram_size) + "-byte RAM");
    std::memcpy(ram + physical(va), bytes.data(), bytes.size());
  }
  uint32_t reg(unsigned r) const {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + int(r), &v);
    return v;
  }
  uint32_t pc_now() const {
    uint32_t v = 0;
    uc_reg_read(uc, UC_MIPS_REG_PC, &v);
    return v;
  }
  // Unicorn leaves the PC register at the start of the block during memory callbacks: the
  // access is the first load/store of the block whose address, from the registers as they
  // are now (the instructions before it have run, the rest have not), is the one accessed.
  uint32_t access_pc(uint32_t addr, bool store) const {
    for (uint32_t p = blk_start; p < blk_end && in_ram(p, 4); p += 4) {
      const uint32_t w = word(p);
      const Access acc = access_of(w);
      if (!acc.width || acc.store != store) continue;
      const uint32_t ea = reg(rs(w)) + uint32_t(simm16(w));
      if (acc.partial ? (ea & ~3u) == (addr & ~3u) : ea == addr) return p;
    }
    return blk_start;
  }

  // Instructions executed before the one at pc, when pc lies in the current block.
  uint64_t before(uint32_t pc) const {
    if (pc >= blk_start && pc < blk_end) return count - (blk_end - pc) / 4;
    return count;
  }

  void finish(End e, std::string detail, uint32_t pc, uint64_t instructions) {
    uc_emu_stop(uc);
    fast = false;
    if (ended) return;
    ended = true;
    res.end = e;
    res.end_detail = std::move(detail);
    res.pc = pc;
    res.instructions = instructions;
  }

  Regs regs_now() const {
    Regs r;
    for (unsigned i = 0; i < 32; ++i) r.gpr[i] = reg(i);
    uc_reg_read(uc, UC_MIPS_REG_HI, &r.hi);
    uc_reg_read(uc, UC_MIPS_REG_LO, &r.lo);
    r.pc = pc_now();
    return r;
  }

  // ---- hooks ----
  // The block hook's common case, kept small: a kseg0 block of the running image that is not
  // the kernel entry, the stop address, a possible halt loop (two instructions) or past the
  // budget, and whose lines are coherent. Everything else takes block_slow().
  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    const uint32_t a = uint32_t(address), n = size >> 2, p = a - KSEG0;
    if (s.fast && uint64_t(p) + size <= s.opt.ram_size && n != 2 && a != KERNEL_LOAD_ADDR && a != s.stop_pc &&
        s.count + n <= s.budget_fast && !s.watch.fetch_needs_look(p, size, s.loader_phase)) {
      s.ran_at_link |= a - LOADER_ADDR < s.link_span;
      s.count += n;
      s.blk_start = a;
      s.blk_end = a + size;
      return;
    }
    s.block_slow(a, size);
  }

  __attribute__((noinline)) void block_slow(uint32_t a, uint32_t size) {
    Impl& s = *this;
    if (!s.live) {
      if (a - SCRATCH >= SCRATCH_SIZE) {  // a firmware stub ran away
        s.stub_failed = true;
        uc_emu_stop(s.uc);
      }
      return;
    }
    if (s.ended) {  // Unicorn may run on after a stop requested in an exception hook
      uc_emu_stop(s.uc);
      return;
    }
    const uint32_t n = size / 4;
    if (s.opt.stop_at && *s.opt.stop_at == a) {
      s.finish(End::StopAddress, "reached " + hex(a), a, s.count);
      return;
    }
    if (a < KSEG0) {
      s.finish(End::BadAccess, "instruction fetch from kuseg address " + hex(a) + " (nothing is mapped there)",
               a, s.count);
      return;
    }
    if (s.in_ram(a, size)) {
      if (s.loader_phase) {
        uint32_t line = 0;
        if (const uint8_t why = s.watch.fetch_fault(physical(a), size, a < KSEG1, &line)) {
          const std::string msg = "executing " + hex(a) + ": line " + hex(line | (a & ~PHYS_MASK)) + " is " +
                                  ((why & MemoryWatch::DDirty) ? "dirty in the D-cache (no Hit_Writeback_Inv_D)"
                                                                : "stale in the I-cache (no Hit_Invalidate_I after the write-back)");
          s.res.coherence_faults.push_back(msg);
          s.finish(End::CoherenceFault, msg, a, s.count);
          return;
        }
        if (a == KERNEL_LOAD_ADDR && s.ran_at_link) {
          s.res.kernel_entry = s.regs_now();
          s.res.kernel_entry->pc = a;
          s.res.kernel_entry_instructions = s.count;
          if (!s.opt.run_kernel) {
            s.finish(End::KernelEntry, "kernel entered at " + hex(a), a, s.count);
            return;
          }
          s.loader_phase = false;
        }
        s.ran_at_link |= a - LOADER_ADDR < s.link_span;
      }
      if (n == 2 && branches_to_itself(s.word(a), a) && s.word(a + 4) == NOP) {
        s.finish(End::Halt, "halted at " + hex(a), a, s.count);
        return;
      }
      if (!s.look_at_fresh_code(a, size)) return;
    }
    if (!s.budget_armed && s.count + n > s.opt.budget) {
      uint32_t stop = a + uint32_t(s.opt.budget - s.count) * 4;
      if (stop > a && s.in_ram(stop - 4, 4) && has_delay_slot(s.word(stop - 4))) stop -= 4;
      if (stop == a) {
        s.finish(End::Budget, "budget of " + std::to_string(s.opt.budget) + " instructions used up", a, s.count);
        return;
      }
      // Stop inside this block: retranslate it with a code hook at the stop point.
      s.budget_armed = true;
      s.budget_fast = UINT64_MAX;
      s.budget_stop = stop;
      uc_hook h;
      uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_budget_stop), &s, stop, stop);
      uc_ctl_remove_cache(s.uc, a, a + size);
      s.resume = true;
      s.resume_pc = a;
      uc_emu_stop(s.uc);
      return;
    }
    s.count += n;
    s.blk_start = a;
    s.blk_end = a + size;
  }

  // The unscanned lines of the block at a: their CACHE and SYNC words hooked (before the
  // kernel runs), their bytes counted as fresh code. False when the run must stop and resume
  // at a: hooks were added (the block's translation lacks them) or translations are dropped.
  bool look_at_fresh_code(uint32_t a, uint32_t size) {
    const uint32_t first = physical(a) & ~(CACHE_LINE_SIZE - 1), last = physical(a + size - 1) & ~(CACHE_LINE_SIZE - 1);
    bool added = false;
    for (uint32_t l = first; l <= last; l += CACHE_LINE_SIZE) {
      if (!watch.take_unscanned(l)) continue;
      fresh_code += CACHE_LINE_SIZE;
      if (!loader_phase) continue;
      for (uint32_t q = l; q < l + CACHE_LINE_SIZE; q += 4) {
        const uint32_t w = word(KSEG0 | q);
        if ((!is_cache(w) && !is_sync(w)) || !hooked.insert(q).second) continue;
        add_code_hook(reinterpret_cast<void*>(&Impl::on_cache_insn), this, KSEG0 | q);
        add_code_hook(reinterpret_cast<void*>(&Impl::on_cache_insn), this, KSEG1 | q);
        added = true;
      }
    }
    if (fresh_code >= FRESH_CODE_LIMIT) {
      drop_translations = true;
    } else if (added) {
      uc_ctl_remove_cache(uc, KSEG0 | first, (KSEG0 | last) + CACHE_LINE_SIZE);
      uc_ctl_remove_cache(uc, KSEG1 | first, (KSEG1 | last) + CACHE_LINE_SIZE);
    } else {
      return true;
    }
    resume = true;
    resume_pc = a;
    uc_emu_stop(uc);
    return false;
  }

  static void on_budget_stop(uc_engine*, uint64_t address, uint32_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (!s.live || uint32_t(address) != s.budget_stop) return;
    const uint32_t pc = uint32_t(address);
    s.finish(End::Budget, "budget of " + std::to_string(s.opt.budget) + " instructions used up", pc, s.before(pc));
  }

  static void on_stop_at(uc_engine*, uint64_t address, uint32_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (!s.live) return;
    const uint32_t pc = uint32_t(address);
    s.finish(End::StopAddress, "reached " + hex(pc), pc, s.before(pc));
  }

  static void on_milestone(uc_engine*, uint64_t address, uint32_t, void* user) {
    const CodeHook& h = *static_cast<CodeHook*>(user);
    Impl& s = *h.impl;
    if (!s.live || s.res.milestones[h.index]) return;
    s.res.milestones[h.index] = s.before(uint32_t(address));
  }

  static void on_cache_insn(uc_engine*, uint64_t address, uint32_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    const uint32_t pc = uint32_t(address);
    if (!s.live || !s.loader_phase || !s.in_ram(pc, 4)) return;
    const uint32_t w = s.word(pc);
    if (is_sync(w)) {
      s.res.cache.push_back({CacheEvent::Sync, sync_stype(w), 0, pc});
      return;
    }
    if (!is_cache(w)) return;  // overwritten since it was found
    const uint32_t ea = s.reg(rs(w)) + uint32_t(simm16(w));
    const uint32_t op = cache_op(w);
    CacheEvent::Kind kind = CacheEvent::OtherCacheOp;
    if (op == 0x15) kind = CacheEvent::WritebackInvD;
    if (op == 0x10) kind = CacheEvent::InvalidateI;
    s.res.cache.push_back({kind, op, ea, pc});
    if (!s.in_ram(ea)) return;
    if (kind == CacheEvent::WritebackInvD) s.watch.writeback_invalidate_d(physical(ea));
    if (kind == CacheEvent::InvalidateI) s.watch.invalidate_i(physical(ea));
  }

  void stray(bool write, uint32_t a) {
    const uint32_t pc = access_pc(a, write);
    if (write) {
      ++res.stray_writes;
      if (res.first_stray_writes.size() < FIRST_FEW) {
        res.first_stray_writes.push_back(a);
        res.first_stray_write_pcs.push_back(pc);
      }
    } else {
      ++res.stray_reads;
      if (res.first_stray_reads.size() < FIRST_FEW) {
        res.first_stray_reads.push_back(a);
        res.first_stray_read_pcs.push_back(pc);
      }
    }
  }

  // kuseg goes through the TLB, which nothing has set up: on the board the access traps.
  void kuseg_access(bool write, uint32_t a) {
    const uint32_t pc = access_pc(a, write);
    const uint64_t n = before(pc);
    finish(End::BadAccess, std::string(write ? "store to" : "load from") + " kuseg address " + hex(a) +
                               " at pc " + hex(pc) + " (TLB-mapped; nothing is mapped on this board)",
           pc, n);
  }

  static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (!s.live || s.ended) return;
    const uint32_t a = uint32_t(address);
    if (is_unmapped_segment(a)) {
      const uint32_t p = physical(a);
      // Both ends of the access are checked: a region may end inside a word.
      const uint32_t last = p + uint32_t(size > 1 ? size - 1 : 0);
      if (p < s.opt.ram_size) {
        if (!s.loader_phase) {
          s.watch.mark_written(p);
          if (last < s.opt.ram_size) s.watch.mark_written(last);
        } else if (!s.watch.store(p) || (last != p && last < s.opt.ram_size && !s.watch.store(last))) {
          s.stray(true, a);
        }
        return;
      }
      if (p - UART_PHYS < UART_WINDOW) {
        if (a < KSEG1)
          s.uart.fault("store to the UART through cached kseg0 at " + hex(a) + " (pc " + hex(s.access_pc(a, true)) + ")");
        return;
      }
      if (s.loader_phase && p - (SCRATCH & PHYS_MASK) < SCRATCH_SIZE) s.stray(true, a);  // the firmware page
      return;
    }
    if (a < KSEG0) s.kuseg_access(true, a);
  }

  static void on_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (!s.live || s.ended || !s.loader_phase) return;
    const uint32_t a = uint32_t(address);
    if (is_unmapped_segment(a)) {
      const uint32_t p = physical(a);
      const uint32_t last = p + uint32_t(size > 1 ? size - 1 : 0);
      if (p < s.opt.ram_size) {
        if (!s.watch.load(p) || (last != p && last < s.opt.ram_size && !s.watch.load(last))) s.stray(false, a);
      } else if (p - (SCRATCH & PHYS_MASK) < SCRATCH_SIZE) {
        s.stray(false, a);
      }
      return;
    }
    if (a < KSEG0) s.kuseg_access(false, a);
  }

  static bool on_unmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    const uint32_t a = uint32_t(address);
    uint32_t pc = a;
    uint64_t n = s.count;
    std::string what;
    if (type == UC_MEM_FETCH_UNMAPPED) {
      what = "instruction fetch from " + hex(a);
    } else {
      pc = s.access_pc(a, type == UC_MEM_WRITE_UNMAPPED);
      n = s.before(pc);
      what = std::string(type == UC_MEM_WRITE_UNMAPPED ? "store of " : "load of ") + std::to_string(size) +
             " byte(s) at " + hex(a) + " by the instruction at " + hex(pc);
    }
    if (!s.live) {
      s.stub_failed = true;
      uc_emu_stop(s.uc);
      return false;
    }
    s.finish(End::BadAccess, what + " (neither RAM nor UART)", pc, n);
    return false;
  }

  static void on_interrupt(uc_engine*, uint32_t intno, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (!s.live) {
      s.stub_failed = true;
      uc_emu_stop(s.uc);
      return;
    }
    // Unicorn does not leave the faulting pc in the PC register: find the instruction.
    uint32_t pc = s.blk_start;
    bool exact = false;
    if (intno == 17) {  // syscall: Unicorn has moved pc past it
      pc = s.pc_now() - 4;
      exact = true;
    } else if (intno == 18 || intno == 19 || intno == 20) {  // raised while translating: ends the block
      pc = s.blk_end - 4;
      exact = s.blk_end > s.blk_start;
    } else if (intno == 12 || intno == 13) {  // the first load/store of the block whose address is misaligned
      for (uint32_t p = s.blk_start; p < s.blk_end && s.in_ram(p, 4); p += 4) {
        const uint32_t w = s.word(p);
        const unsigned width = access_of(w).partial ? 0 : access_of(w).width;
        if (width > 1 && (s.reg(rs(w)) + uint32_t(simm16(w))) % width) {
          pc = p;
          exact = true;
          const uint32_t ea = s.reg(rs(w)) + uint32_t(simm16(w));
          if (physical(ea) - UART_PHYS < UART_WINDOW)
            s.uart.fault("misaligned " + std::to_string(width) + "-byte access at " + hex(ea) + " (pc " + hex(p) + ")");
          break;
        }
      }
    }
    std::string detail = std::string(exception_name(intno)) + " (Unicorn exception " + std::to_string(intno) + ")";
    detail += exact ? " at " + hex(pc) : " in the block " + hex(s.blk_start) + ".." + hex(s.blk_end);
    s.finish(End::Exception, detail, pc, s.before(pc));
  }

  static uint64_t on_uart_load(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    return s.uart.load(uint32_t(offset), size, s.access_pc(UART_BASE + uint32_t(offset), false));
  }
  static void on_uart_store(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.uart.store(uint32_t(offset), size, uint32_t(value), s.access_pc(UART_BASE + uint32_t(offset), true));
  }

  // ---- set-up ----
  void add_code_hook(void* cb, void* user, uint32_t addr) {
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, cb, user, addr, addr), "adding a code hook");
  }

  // Runs a few instruction words from the firmware page (hooks see it as not live).
  void run_stub(const std::vector<uint32_t>& words, bool branch_pending = false) {
    std::vector<uint8_t> b;
    for (uint32_t w : words)
      for (int sh = 24; sh >= 0; sh -= 8) b.push_back(uint8_t(w >> sh));
    check(uc_mem_write(uc, SCRATCH, b.data(), b.size()), "writing the firmware page");
    uc_ctl_remove_cache(uc, SCRATCH, SCRATCH + SCRATCH_SIZE);  // a block of an earlier stub may be cached
    // A run that ended at a delay slot (a fault there) leaves its branch pending: one
    // instruction, the nop at the page's end, lets it complete before the stub starts.
    // Only then: the single step makes Unicorn drop its whole translation cache, which
    // costs far more than the stub (seconds, and its whole 1 GiB buffer touched).
    if (branch_pending) uc_emu_start(uc, SCRATCH + SCRATCH_SIZE - 4, 0, 0, 1);
    stub_failed = false;
    const uc_err e = uc_emu_start(uc, SCRATCH, SCRATCH + uint32_t(b.size()), 0, 0);
    if (stub_failed || (e != UC_ERR_OK)) throw std::runtime_error("the firmware stub did not run");
  }

  void li(std::vector<uint32_t>& code, unsigned rt, uint32_t v) {
    code.push_back(0x3C000000u | rt << 16 | (v >> 16));           // lui
    code.push_back(0x34000000u | rt << 21 | rt << 16 | (v & 0xFFFF));  // ori
  }

  void firmware_entry(uint32_t pc) {
    std::vector<uint32_t> code;
    const std::pair<unsigned, uint32_t> cp0[] = {
        {16, opt.config}, {13, opt.cause}, {18, opt.watchlo}, {19, opt.watchhi}, {12, opt.status}};
    for (auto [rd, v] : cp0) {
      li(code, T0, v);
      code.push_back(mtc0(T0, rd));
    }
    code.push_back(EHB);
    code.push_back(NOP);
    run_stub(code);
    for (unsigned r = 1; r < 32; ++r) {
      uint32_t v = entry_register_pattern(r);
      if (r >= 4 && r <= 7) v = opt.args[r - 4];
      uc_reg_write(uc, UC_MIPS_REG_0 + int(r), &v);
    }
    uint32_t hi = entry_register_pattern(32), lo = entry_register_pattern(33);
    uc_reg_write(uc, UC_MIPS_REG_HI, &hi);
    uc_reg_write(uc, UC_MIPS_REG_LO, &lo);
    uc_reg_write(uc, UC_MIPS_REG_PC, &pc);
  }

  void read_back_cp0() {
    const unsigned regs[] = {12, 13, 16, 9, 11, 18, 19, 8};
    std::vector<uint32_t> code;
    for (unsigned i = 0; i < 8; ++i) code.push_back(mfc0(T0 + i, regs[i]));
    code.push_back(NOP);
    try {
      // The run's last instruction may have left a branch pending only if the one before
      // the stop point has a delay slot (or cannot be read).
      const bool pending = !in_ram(res.pc - 4, 4) || has_delay_slot(word(res.pc - 4));
      run_stub(code, pending);
    } catch (const std::exception&) {
      return;  // CP0 not readable (the image left kernel mode): leave zeros
    }
    uint32_t* out[] = {&res.cp0.status, &res.cp0.cause, &res.cp0.config, &res.cp0.count,
                       &res.cp0.compare, &res.cp0.watchlo, &res.cp0.watchhi, &res.cp0.badvaddr};
    for (unsigned i = 0; i < 8; ++i) *out[i] = reg(T0 + i);
  }

  // The linked ELF must be this image as linked: the same bytes at the link address. The
  // symbols of another build would place every region wrongly.
  void check_symbols_match() const {
    if (!image || !syms) return;
    const std::vector<uint8_t>& a = image->bytes;
    const std::vector<uint8_t>& b = linked_bytes;
    const size_t n = std::min(a.size(), b.size());
    size_t at = size_t(std::mismatch(a.begin(), a.begin() + ptrdiff_t(n), b.begin()).first - a.begin());
    if (at == n && a.size() == b.size()) return;
    std::string how = at < n ? "its bytes differ from the image's at offset " + hex(uint32_t(at))
                             : "it links " + std::to_string(b.size()) + " bytes, the image holds " +
                                   std::to_string(a.size());
    throw std::runtime_error(linked_path + " is the loader as linked for another image: " + how +
                             " (give the loader-linked.elf built with this image, or --no-symbols)");
  }

  // Reads of the payload header from the image as loaded.
  std::optional<uint8_t> image_byte(uint32_t link_addr) const {
    if (!image || link_addr < LOADER_ADDR || link_addr - LOADER_ADDR >= image->bytes.size()) return {};
    return image->bytes[link_addr - LOADER_ADDR];
  }

  void default_regions() {
    if (!syms) return;
    const LoaderSymbols& y = *syms;
    uint32_t ws = 0, out = MAX_KERNEL_SIZE;
    if (auto props = image_byte(y.lzma_data_start); props && *props < 225) {
      const unsigned lc = *props % 9, lp = (*props / 9) % 5;
      ws = 4 * (1846 + (768u << (lc + lp)));
    }
    if (image && image_byte(y.lzma_data_start + 8)) {
      uint32_t size = 0;
      for (int i = 3; i >= 0; --i) size = size << 8 | *image_byte(y.lzma_data_start + 5 + uint32_t(i));
      out = std::min(size, MAX_KERNEL_SIZE);
    }
    const uint32_t copy = y.bss_start - LOADER_ADDR;
    if (opt.allowed_writes.empty()) {
      opt.allowed_writes = {{KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + out},  // the kernel
                            {LOADER_ADDR, y.bss_start},                  // the copy
                            {y.bss_start, y.stack_top + ws}};            // state, stack, workspace
    }
    if (opt.allowed_reads.empty()) {
      opt.allowed_reads = {{LOADER_ADDR, y.lzma_data_end},               // code, texts, payload
                           {KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + out},   // match copies
                           {y.bss_start, y.stack_top + ws}};
      if (image && image->at != LOADER_ADDR) opt.allowed_reads.push_back({image->at, image->at + copy});
    }
    if (!opt.stack) opt.stack = Range{y.bss_end, y.stack_top};
    link_span = y.rodata_start - LOADER_ADDR;
  }

  Result run() {
    if (done) throw std::logic_error("a Board runs once");
    done = true;
    if (!entry) throw std::logic_error("no entry (load an image or call set_entry)");
    default_regions();
    watch.allow_writes(opt.allowed_writes);
    watch.allow_reads(opt.allowed_reads);
    if (opt.stack) watch.watch_stack(*opt.stack);

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store), this, 1, 0), "write hook");
    if (opt.check_reads)
      check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::on_load), this, 1, 0), "read hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::on_unmapped), this, 1, 0),
          "unmapped hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_interrupt), this, 1, 0), "interrupt hook");
    if (opt.stop_at) add_code_hook(reinterpret_cast<void*>(&Impl::on_stop_at), this, *opt.stop_at);
    res.milestones.assign(opt.milestones.size(), std::nullopt);
    milestone_hooks.reserve(opt.milestones.size());
    for (size_t i = 0; i < opt.milestones.size(); ++i) {
      milestone_hooks.push_back({this, i});
      add_code_hook(reinterpret_cast<void*>(&Impl::on_milestone), &milestone_hooks.back(), opt.milestones[i]);
    }

    firmware_entry(*entry);
    live = fast = true;
    budget_fast = opt.budget;
    if (opt.stop_at) stop_pc = *opt.stop_at;
    uint32_t pc = *entry;
    for (;;) {
      const uc_err e = uc_emu_start(uc, pc, 0, 0, 0);
      pc = pc_now();
      if (resume && !ended) {  // a new hook is in place, or translations are to be dropped
        resume = false;
        pc = resume_pc;
        if (drop_translations) {
          drop_translations = false;
          uc_ctl_flush_tlb(uc);  // despite its name: drops every translated block
          watch.unscan_all();
          fresh_code = 0;
        }
        continue;
      }
      if (!ended) {
        if (pc == 0) {
          finish(End::BadAccess, "instruction fetch from kuseg address 0x00000000", 0, count);
        } else {
          finish(End::Exception, std::string("emulation stopped: ") + uc_strerror(e), pc, before(pc));
        }
      }
      break;
    }
    live = fast = false;
    const Regs r = regs_now();
    res.gpr = r.gpr;
    res.hi = r.hi;
    res.lo = r.lo;
    read_back_cp0();
    if (opt.stack && watch.stack_low() < watch.stack_end()) res.stack_depth = watch.stack_end() - watch.stack_low();
    return std::move(res);
  }
};

Board::Board(Options o) : impl_(std::make_unique<Impl>(std::move(o))) {}
Board::~Board() = default;

void Board::load_image_file(const std::string& path) {
  const ElfFile f = read_elf(path);
  if (f.loads.empty()) throw std::runtime_error(path + ": no loadable segment");
  Impl& s = *impl_;
  const ElfSegment& first = f.loads.front();
  std::vector<uint8_t> bytes = first.bytes;
  if (s.opt.enter_at_link) {
    s.place(LOADER_ADDR, bytes);
    s.image = Impl::Image{LOADER_ADDR, std::move(bytes)};
    s.entry = LOADER_ADDR + (f.entry - first.vaddr);
    s.check_symbols_match();
    return;
  }
  for (const ElfSegment& seg : f.loads) {
    std::vector<uint8_t> mem = seg.bytes;
    mem.resize(seg.memsz, 0);
    s.place(seg.vaddr, mem);
  }
  s.image = Impl::Image{first.vaddr, std::move(bytes)};
  s.entry = f.entry;
  s.check_symbols_match();
}

void Board::load_symbols(const std::string& linked_elf_path) {
  const ElfFile f = read_elf(linked_elf_path);
  const auto& sym = f.symbols;
  auto get = [&](const char* name) {
    auto it = sym.find(name);
    if (it == sym.end()) throw std::runtime_error(linked_elf_path + ": no symbol " + name);
    return it->second;
  };
  const LoaderSymbols y{get("_rodata_start"), get("_lzma_data_start"), get("_lzma_data_end"),
                        get("_bss_start"),    get("_bss_end"),         get("_stack_top")};
  auto seg = std::find_if(f.loads.begin(), f.loads.end(), [](const ElfSegment& s) { return s.vaddr == LOADER_ADDR; });
  if (seg == f.loads.end())
    throw std::runtime_error(linked_elf_path + ": no segment at the link address " + hex(LOADER_ADDR) +
                             " (not the loader as linked)");
  impl_->syms = y;
  impl_->linked_path = linked_elf_path;
  impl_->linked_bytes = seg->bytes;
  impl_->check_symbols_match();
}

void Board::load_raw(uint32_t addr, std::span<const uint8_t> bytes) {
  Impl& s = *impl_;
  if (s.image) {
    s.place(addr, bytes);
    return;
  }
  const uint32_t at = s.opt.enter_at_link ? LOADER_ADDR : addr;
  s.place(at, bytes);
  s.image = Impl::Image{at, {bytes.begin(), bytes.end()}};
  if (!s.entry) s.entry = at;
}

void Board::set_entry(uint32_t addr) { impl_->entry = addr; }

void Board::on_console(std::function<void(uint8_t)> sink) { impl_->uart.set_sink(std::move(sink)); }

Result Board::run() { return impl_->run(); }

std::vector<uint8_t> Board::read(uint32_t addr, uint32_t n) const {
  std::vector<uint8_t> out(n);
  if (impl_->in_ram(addr, n)) {
    std::memcpy(out.data(), impl_->ram + physical(addr), n);
  } else {
    check(uc_mem_read(impl_->uc, addr, out.data(), n), "reading memory");
  }
  return out;
}

uint32_t Board::read_word(uint32_t addr) const {
  const auto b = read(addr, 4);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void Board::write(uint32_t addr, std::span<const uint8_t> bytes) { impl_->place(addr, bytes); }

const std::optional<LoaderSymbols>& Board::symbols() const { return impl_->syms; }

}  // namespace boardsim
