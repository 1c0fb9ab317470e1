// The board simulator: the router board's firmware, its MIPS32r2 big-endian CPU (Unicorn 2),
// its RAM and its UART, so that a test can boot the real loader image exactly as the board
// would and read back how the boot went.
//
// One Board makes one run: construct it with Options, load an image (and optionally the
// linked ELF for its symbols), call run() once, then inspect the Result and memory.
//
// Entry state made by the firmware stand-in (see Options and entry_register_pattern()):
//   RAM from physical 0 holds Options::ram_fill except where the image was loaded; the
//   loaded bytes count as coherent (written back, no stale instruction-cache line).
//   CP0 Status, Config, Cause, WatchLo and WatchHi hold the Options values (Count and
//   Compare always read 0 in Unicorn 2.0.1). a0..a3 = Options::args; every other general
//   register r holds entry_register_pattern(r), hi and lo hold entry_register_pattern(32)
//   and (33); pc = the entry; kernel mode as Options::status says.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

// [begin, end) of RAM, named by kseg0 or kseg1 address: both windows reach the same bytes.
struct Range {
  uint32_t begin, end;
  bool contains(uint32_t a) const { return a >= begin && a < end; }
};

// Value of general register r (1..31, but not a0..a3) at entry, and of hi (32) and lo (33):
// 0x5EED0000 | r << 8 | r, e.g. at = 0x5EED0101, ra = 0x5EED1F1F, hi = 0x5EED2020.
// Used as a pointer it lies in kuseg, which this board does not map.
constexpr uint32_t entry_register_pattern(unsigned r) { return 0x5EED0000u | r << 8 | r; }

// What a run keeps of a console that never stops (an image that restarts itself).
constexpr size_t CONSOLE_LIMIT = 16u << 20, UART_LOG_LIMIT = 1u << 20, FAULT_LIMIT = 64;

struct UartAccess {
  uint32_t addr;   // kseg1 address of the access (UART_BASE + offset)
  unsigned size;   // bytes
  bool write;
  uint32_t value;  // value stored, or value returned to the load
  uint32_t pc;     // the load or store
};

struct CacheEvent {
  enum Kind { WritebackInvD /*cache 0x15*/, InvalidateI /*cache 0x10*/, OtherCacheOp, Sync } kind;
  uint32_t op;    // the cache instruction's op field (5 bits); the stype field for Sync
  uint32_t addr;  // effective address (0 for Sync)
  uint32_t pc;
  bool operator==(const CacheEvent&) const = default;
};

enum class End {
  KernelEntry,     // reached KERNEL_LOAD_ADDR after running at the link address (not with run_kernel)
  StopAddress,     // reached Options::stop_at
  Halt,            // a block that is just a branch to itself with a nop in its delay slot
  BadAccess,       // load, store or fetch outside RAM and UART (kuseg stores and fetches included)
  Exception,       // the CPU raised an exception (address error, break, reserved instruction...)
  Budget,          // Options::budget instructions ran
  CoherenceFault,  // executed a line that was written and not yet made visible to fetch
};
const char* to_string(End);

struct Regs {
  std::array<uint32_t, 32> gpr{};
  uint32_t hi = 0, lo = 0, pc = 0;
};

struct Options {
  std::array<uint32_t, 4> args{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  // CP0 on entry (Status and Config default to Unicorn's reset values; Config K0 = 2, uncached).
  uint32_t status = 0x20400004, config = 0x80008482;
  uint32_t cause = 0, watchlo = 0, watchhi = 0;
  bool enter_at_link = false;        // place the image's bytes at LOADER_ADDR and enter them there
  uint64_t budget = 8'000'000'000;   // instructions: room for the largest kernel, incompressible
  unsigned uart_busy_reads = 0;      // LSR reads 0 for this many reads after each THR store
  uint32_t ram_size = 64u << 20;     // RAM from physical 0; a multiple of 4 KiB, at most 384 MiB
  std::optional<uint32_t> stop_at;   // end the run before this instruction (not a delay slot) runs
  bool run_kernel = false;           // at kernel entry record registers and let the kernel run on
  uint8_t ram_fill = 0xA5;           // RAM content before the firmware loads the image
  bool check_reads = false;          // record loads outside allowed_reads (slower)
  // Empty: derived from the linked ELF's symbols when load_symbols() was called, else unchecked.
  std::vector<Range> allowed_writes, allowed_reads;
  std::optional<Range> stack;        // stack region for stack_depth; default [_bss_end, _stack_top)
  // Instruction addresses whose first execution is timed (Result::milestones, same order).
  std::vector<uint32_t> milestones;
};

struct Result {
  End end = End::Budget;
  std::string end_detail;   // one line: what ended the run, with addresses
  uint64_t instructions = 0;  // exactly the instructions executed by the image
  uint32_t pc = 0;          // the next instruction (the one not executed)
  std::array<uint32_t, 32> gpr{};  // at the end (for KernelEntry: at the kernel's first instruction)
  uint32_t hi = 0, lo = 0;
  struct {
    uint32_t status, cause, config, count, compare, watchlo, watchhi, badvaddr;
  } cp0{};                  // read back after the run
  std::string console;      // THR bytes (low 8 bits), in order: the first CONSOLE_LIMIT
  std::vector<UartAccess> uart;  // the first UART_LOG_LIMIT accesses
  uint64_t uart_accesses = 0;    // all of them
  std::vector<std::string> uart_faults;  // the first FAULT_LIMIT faults, described
  uint64_t uart_fault_count = 0;         // all of them
  // Every CACHE and SYNC executed before the kernel was entered, in order (found in memory as
  // it runs, wherever the image put its code).
  std::vector<CacheEvent> cache;
  std::vector<std::string> coherence_faults;
  uint64_t stray_writes = 0, stray_reads = 0;
  std::vector<uint32_t> first_stray_writes, first_stray_reads;  // first 16 addresses
  std::vector<uint32_t> first_stray_write_pcs, first_stray_read_pcs;  // and their instructions
  uint32_t stack_depth = 0;  // stack top - lowest address written in the stack region (0: none)
  std::optional<Regs> kernel_entry;  // registers at the kernel's first instruction
  std::optional<uint64_t> kernel_entry_instructions;  // loader instructions before the kernel
  std::vector<std::optional<uint64_t>> milestones;  // instructions before each milestone first ran
  // True when the loader left no fault behind: no UART fault, coherence fault or stray access.
  bool clean() const {
    return uart_fault_count == 0 && coherence_faults.empty() && stray_writes == 0 && stray_reads == 0;
  }
};

// Symbols of the loader as linked that the simulator uses (filled by load_symbols()).
struct LoaderSymbols {
  uint32_t rodata_start, lzma_data_start, lzma_data_end, bss_start, bss_end, stack_top;
};

class Board {
 public:
  explicit Board(Options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The image file: every PT_LOAD segment at its vaddr (the first one is "the image"); entry =
  // the ELF entry. With enter_at_link the first segment goes to LOADER_ADDR and is entered there.
  void load_image_file(const std::string& path);
  // The loader as linked (loader-linked.elf): regions, stack, workspace size. Its loaded
  // bytes must be the image's (std::runtime_error otherwise: the symbols of another image).
  // Without it the CACHE, SYNC and coherence checks still run; stores and loads go unchecked.
  void load_symbols(const std::string& linked_elf_path);
  // Bytes placed by the firmware (coherent). The first load_raw without an image file is the image.
  void load_raw(uint32_t addr, std::span<const uint8_t> bytes);
  void set_entry(uint32_t addr);
  // Called with each THR byte as it is written (for a console that streams).
  void on_console(std::function<void(uint8_t)> sink);

  Result run();  // once per Board

  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const;  // RAM, after the run
  void write(uint32_t addr, std::span<const uint8_t> bytes);   // RAM, before the run
  uint32_t read_word(uint32_t addr) const;                     // big-endian

  const std::optional<LoaderSymbols>& symbols() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every named symbol of an ELF file (for tests): name -> value.
std::map<std::string, uint32_t> elf_symbols(const std::string& path);

}  // namespace boardsim
