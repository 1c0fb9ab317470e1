// Tests of the board simulator on the hand-made programs of programs/: the console and the
// UART trace, UART misuse, the end conditions with their exact instruction counts, the entry
// state the firmware stand-in makes, the coherence model, region checks, and (on a loader in
// miniature with the loader's symbols) everything the linked ELF drives: cache hooks at the
// load and the link address, default regions, stack depth, kernel entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "sim/board.h"

namespace {

using namespace boardsim;

std::string program(const std::string& name) { return std::string(SIM_PROGRAMS) + "/" + name + ".elf"; }

uint32_t symbol(const std::string& prog, const std::string& name) { return elf_symbols(program(prog)).at(name); }

Result boot(const std::string& name, Options o = {}) {
  Board b(std::move(o));
  b.load_image_file(program(name));
  return b.run();
}

Options with_a0(uint32_t a0, Options o = {}) {
  o.args[0] = a0;
  return o;
}

bool has_fault(const std::vector<std::string>& faults, const std::string& part) {
  return std::any_of(faults.begin(), faults.end(), [&](const std::string& f) { return f.find(part) != f.npos; });
}

// ---- console and UART ----

TEST(Uart, PolledPrintReachesTheConsoleAndEveryAccessIsRecorded) {
  const Result r = boot("hello");
  EXPECT_EQ(r.end, End::Halt);
  EXPECT_EQ(r.pc, symbol("hello", "done"));
  EXPECT_EQ(r.console, "Hi!\n");
  EXPECT_TRUE(r.uart_faults.empty());
  // Per character: LSR read (THRE|TEMT), THR store, LSR read.
  ASSERT_EQ(r.uart.size(), 12u);
  const std::string text = "Hi!\n";
  for (size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(i);
    const UartAccess* a = &r.uart[3 * i];
    EXPECT_FALSE(a[0].write);
    EXPECT_EQ(a[0].addr, 0xB8020014u);
    EXPECT_EQ(a[0].value, 0x60u);
    EXPECT_TRUE(a[1].write);
    EXPECT_EQ(a[1].addr, 0xB8020000u);
    EXPECT_EQ(a[1].size, 4u);
    EXPECT_EQ(a[1].value, uint32_t(uint8_t(text[i])));
    EXPECT_EQ(a[1].pc, r.uart[1].pc);  // the one sw of the program
    EXPECT_NE(a[0].pc, a[1].pc);
  }
}

TEST(Uart, BusyLineStatusDelaysButDeliversEveryByte) {
  for (unsigned busy : {1u, 4u}) {
    SCOPED_TRACE(busy);
    Options o;
    o.uart_busy_reads = busy;
    const Result r = boot("hello", o);
    EXPECT_EQ(r.end, End::Halt);
    EXPECT_EQ(r.console, "Hi!\n");
    EXPECT_TRUE(r.uart_faults.empty());
    const auto busy_reads = std::count_if(r.uart.begin(), r.uart.end(),
                                          [](const UartAccess& a) { return !a.write && a.value == 0; });
    EXPECT_EQ(busy_reads, long(4 * busy));
    for (size_t i = 1; i < r.uart.size(); ++i)
      if (r.uart[i].write) {
        EXPECT_EQ(r.uart[i - 1].value, 0x60u) << "THR store " << i << " without THRE";
      }
  }
}

TEST(Uart, AccessesOtherThanWordLoadsOfLsrAndWordStoresToThrAreFaults) {
  struct Case {
    uint32_t a0;
    End end;
    const char* fault;
  } cases[] = {
      {0, End::Halt, "not an aligned 32-bit word"},       // sb to THR's low byte
      {1, End::Exception, "misaligned 4-byte access"},    // lw from LSR + 2 traps
      {2, End::Halt, "only THR is written"},              // sw to LSR
      {3, End::Halt, "only LSR is read"},                 // lw from RBR
      {4, End::Halt, "not an aligned 32-bit word"},       // sh to THR
      {5, End::Halt, "cached kseg0"},                     // sw to THR through kseg0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a0);
    const Result r = boot("uart_misuse", with_a0(c.a0));
    EXPECT_EQ(r.end, c.end) << r.end_detail;
    EXPECT_TRUE(has_fault(r.uart_faults, c.fault)) << (r.uart_faults.empty() ? "no fault" : r.uart_faults[0]);
    EXPECT_EQ(r.console, c.a0 == 5 ? "A" : "");  // the kseg0 window reaches the same register
    EXPECT_FALSE(r.clean());
  }
}

TEST(Uart, ThrStoreWhileThreReadsClearIsAFault) {
  for (unsigned busy : {0u, 1u}) {
    SCOPED_TRACE(busy);
    Options o = with_a0(6);
    o.uart_busy_reads = busy;
    const Result r = boot("uart_misuse", o);
    EXPECT_EQ(r.console, "AA");
    EXPECT_EQ(has_fault(r.uart_faults, "while LSR.THRE reads clear"), busy > 0);
  }
}

// ---- end conditions and exact counts ----

TEST(Ends, HaltLoopEndsTheRunWithAnExactCount) {
  const Result r = boot("count", with_a0(1000));
  EXPECT_EQ(r.end, End::Halt);
  EXPECT_EQ(r.pc, symbol("count", "done"));
  EXPECT_EQ(r.instructions, 3001u);
  EXPECT_EQ(r.gpr[16], 1000u);
}

TEST(Ends, BudgetStopsAfterExactlyThatManyInstructionsButNeverInADelaySlot) {
  const uint32_t turn = symbol("count", "turn");
  // Instruction i: 0 move; then per turn k: 1+3k addiu, 2+3k bne, 3+3k nop (delay slot).
  struct Case {
    uint64_t budget, executed;
    uint32_t pc;
  } cases[] = {
      {0, 0, turn - 4},
      {1, 1, turn},
      {2, 2, turn + 4},
      {3, 2, turn + 4},  // would split bne from its delay slot: stops before the bne
      {4, 4, turn},
      {1500000, 1499999, turn + 4},
      {1500001, 1500001, turn},
      {2999999, 2999999, turn + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    Options o = with_a0(1000000);
    o.budget = c.budget;
    const Result r = boot("count", o);
    EXPECT_EQ(r.end, End::Budget);
    EXPECT_EQ(r.instructions, c.executed);
    EXPECT_EQ(r.pc, c.pc);
    if (c.executed > 0) {
      EXPECT_EQ(r.gpr[16], uint32_t((c.executed + 1) / 3));  // addiu done once per started turn
    }
  }
}

TEST(Ends, StopAddressAndMilestonesCountTheInstructionsBeforeThem) {
  Options o = with_a0(10);
  o.stop_at = symbol("count", "done");
  o.milestones = {symbol("count", "turn"), symbol("count", "turn") + 8, 0x80000000u};
  const Result r = boot("count", o);
  EXPECT_EQ(r.end, End::StopAddress);
  EXPECT_EQ(r.instructions, 31u);
  ASSERT_EQ(r.milestones.size(), 3u);
  EXPECT_EQ(r.milestones[0], 1u);
  EXPECT_EQ(r.milestones[1], 3u);  // the delay slot of the first turn
  EXPECT_FALSE(r.milestones[2]);   // never reached
}

TEST(Ends, ARunIsRepeatable) {
  Options o = with_a0(123457);
  o.budget = 200000;
  const Result a = boot("count", o), b = boot("count", o);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.gpr, b.gpr);
}

// ---- entry state ----

TEST(Entry, RegistersFollowThePatternWithTheBootArgumentsInA0ToA3) {
  Options o;
  o.args = {0xA0A0A0A0, 0, 0xFFFFFFFF, 0x80060000};
  const Result r = boot("halt", o);
  EXPECT_EQ(r.end, End::Halt);
  EXPECT_EQ(r.instructions, 0u);
  EXPECT_EQ(r.pc, 0x80060000u);
  for (unsigned i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    const uint32_t want = i == 0 ? 0 : (i >= 4 && i <= 7) ? o.args[i - 4] : entry_register_pattern(i);
    EXPECT_EQ(r.gpr[i], want);
  }
  EXPECT_EQ(r.hi, entry_register_pattern(32));
  EXPECT_EQ(r.lo, entry_register_pattern(33));
  EXPECT_EQ(entry_register_pattern(31), 0x5EED1F1Fu);
}

TEST(Entry, Cp0ValuesSetOnEntryReadBack) {
  struct Case {
    uint32_t status, config, cause, watchlo;
  } cases[] = {
      {0x20400004, 0x80008482, 0, 0},            // the defaults (Unicorn's reset values)
      {0x1040FF00, 0x80008483, 0x300, 0x12345670},  // CU0, BEV, all IM; K0 = 3; IP1..0; a watch address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Options o;
    o.status = c.status, o.config = c.config, o.cause = c.cause, o.watchlo = c.watchlo;
    const Result r = boot("halt", o);
    EXPECT_EQ(r.cp0.status, c.status);
    EXPECT_EQ(r.cp0.config, c.config);
    EXPECT_EQ(r.cp0.cause, c.cause);
    EXPECT_EQ(r.cp0.watchlo, c.watchlo);
  }
}

TEST(Entry, RamHoldsTheFillExceptWhereTheFirmwareLoaded) {
  Options o;
  o.ram_fill = 0x5A;
  Board b(o);
  b.load_image_file(program("halt"));
  b.run();
  EXPECT_EQ(b.read_word(0x80060000), 0x1000FFFFu);
  EXPECT_EQ(b.read(0x80070000, 4), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(b.read(0xA3FFFFFF, 1), std::vector<uint8_t>{0x5A});  // last byte of 64 MiB, via kseg1
}

// ---- coherence ----

TEST(Coherence, CopiedCodeRunsOnlyAfterWriteBackThenInvalidate) {
  const uint32_t copy = 0x80100000;
  struct Case {
    uint32_t a0;
    End end;
    const char* fault;
    std::vector<CacheEvent::Kind> events;
  } cases[] = {
      {0, End::CoherenceFault, "dirty in the D-cache", {}},
      {1, End::CoherenceFault, "stale in the I-cache",
       {CacheEvent::InvalidateI, CacheEvent::WritebackInvD, CacheEvent::Sync}},
      {2, End::Halt, nullptr, {CacheEvent::WritebackInvD, CacheEvent::InvalidateI, CacheEvent::Sync}},
      {3, End::CoherenceFault, "stale in the I-cache", {CacheEvent::WritebackInvD, CacheEvent::Sync}},
  };
  // No symbols and no code range: the CACHE and SYNC words are found as they run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a0);
    Options o = with_a0(c.a0);
    const Result r = boot("coherence", o);
    EXPECT_EQ(r.end, c.end) << r.end_detail;
    EXPECT_EQ(r.pc, copy);
    if (c.fault) {
      ASSERT_EQ(r.coherence_faults.size(), 1u);
      EXPECT_NE(r.coherence_faults[0].find(c.fault), std::string::npos) << r.coherence_faults[0];
    } else {
      EXPECT_TRUE(r.coherence_faults.empty());
    }
    ASSERT_EQ(r.cache.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(r.cache[i].kind, c.events[i]);
      if (c.events[i] != CacheEvent::Sync) {
        EXPECT_EQ(r.cache[i].addr, copy);
      }
    }
  }
}

// ---- regions and bad accesses ----

TEST(Regions, StrayAccessesAreCountedAndAccessesOutsideTheBoardEndTheRun) {
  const std::string P = "stray";
  // Instructions before case k's first instruction: two li, then k + 1 selector steps of three.
  auto before = [](unsigned k) { return uint64_t(2 + 3 * (k + 1)); };
  struct Case {
    uint32_t a0;
    End end;
    const char* label;      // the access's instruction
    uint64_t stray_writes, stray_reads;
    const char* detail;
  } cases[] = {
      {0, End::Halt, "store_ram", 1, 0, "halted"},
      {1, End::BadAccess, "store_none", 0, 0, "store of 4 byte(s) at 0xb0000000"},
      {2, End::BadAccess, "store_kuseg", 0, 0, "kuseg address 0x00000010"},
      {3, End::BadAccess, "load_none", 0, 0, "load of 4 byte(s) at 0xb0000000"},
      {4, End::Halt, "load_ram", 0, 1, "halted"},
      {5, End::BadAccess, nullptr, 0, 0, "instruction fetch from 0xb0000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a0);
    Options o = with_a0(c.a0);
    o.allowed_writes = o.allowed_reads = {{0x80060000, 0x80100000}};
    o.check_reads = true;
    const Result r = boot(P, o);
    EXPECT_EQ(r.end, c.end);
    EXPECT_NE(r.end_detail.find(c.detail), std::string::npos) << r.end_detail;
    EXPECT_EQ(r.stray_writes, c.stray_writes);
    EXPECT_EQ(r.stray_reads, c.stray_reads);
    if (c.stray_writes) {
      EXPECT_EQ(r.first_stray_writes, std::vector<uint32_t>{0x80200000});
      EXPECT_EQ(r.first_stray_write_pcs, std::vector<uint32_t>{symbol(P, c.label)});
    }
    if (c.stray_reads) {
      EXPECT_EQ(r.first_stray_reads, std::vector<uint32_t>{0x80200000});
      EXPECT_EQ(r.first_stray_read_pcs, std::vector<uint32_t>{symbol(P, c.label)});
    }
    if (c.end == End::BadAccess) {
      EXPECT_EQ(r.pc, c.label ? symbol(P, c.label) : 0xB0000000u);
      EXPECT_EQ(r.instructions, c.label ? before(c.a0) : before(c.a0) + 2);  // jr and its delay slot
    }
  }
}

TEST(Regions, WithoutRangesOrSymbolsNothingIsStray) {
  const Result r = boot("stray", with_a0(0));
  EXPECT_EQ(r.end, End::Halt);
  EXPECT_EQ(r.stray_writes, 0u);
}

// ---- the miniature loader: what the linked ELF's symbols drive ----

struct Mini {
  Result r;
  std::map<std::string, uint32_t> sym = elf_symbols(program("mini-linked"));
  explicit Mini(Options o) {
    Board b(std::move(o));
    b.load_image_file(program("mini"));
    b.load_symbols(program("mini-linked"));
    r = b.run();
  }
  uint32_t lines() const { return (sym.at("_bss_start") - LOADER_ADDR) / CACHE_LINE_SIZE; }
};

TEST(MiniLoader, MovesFlushesAtBothAddressesAndEntersTheKernelWithTheArguments) {
  Options o;
  o.args = {1, 2, 3, 4};
  const Mini m(o);
  const Result& r = m.r;
  EXPECT_EQ(r.end, End::KernelEntry) << r.end_detail;
  EXPECT_EQ(r.pc, KERNEL_LOAD_ADDR);
  ASSERT_TRUE(r.kernel_entry);
  EXPECT_EQ(r.kernel_entry->pc, KERNEL_LOAD_ADDR);
  EXPECT_EQ(r.kernel_entry_instructions, r.instructions);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.kernel_entry->gpr[4 + i], i + 1);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.stack_depth, 20u);

  // The copy's lines, each written back then invalidated, by the code at the load address;
  // one sync; then the kernel's line by the code at the link address.
  const uint32_t n = m.lines();
  ASSERT_EQ(r.cache.size(), 2 * n + 3);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.cache[2 * i].kind, CacheEvent::WritebackInvD);
    EXPECT_EQ(r.cache[2 * i + 1].kind, CacheEvent::InvalidateI);
    EXPECT_EQ(r.cache[2 * i].addr, LOADER_ADDR + 32 * i);
    EXPECT_EQ(r.cache[2 * i + 1].addr, LOADER_ADDR + 32 * i);
    EXPECT_LT(r.cache[2 * i].pc, LOADER_ADDR);
  }
  EXPECT_EQ(r.cache[2 * n].kind, CacheEvent::Sync);
  EXPECT_EQ(r.cache[2 * n + 1], (CacheEvent{CacheEvent::WritebackInvD, 0x15, KERNEL_LOAD_ADDR, r.cache[2 * n + 1].pc}));
  EXPECT_EQ(r.cache[2 * n + 2], (CacheEvent{CacheEvent::InvalidateI, 0x10, KERNEL_LOAD_ADDR, r.cache[2 * n + 2].pc}));
  EXPECT_GE(r.cache[2 * n + 1].pc, LOADER_ADDR);
}

TEST(MiniLoader, EnteredAtTheLinkAddressItMovesNothing) {
  Options o;
  o.enter_at_link = true;
  const Mini m(o);
  EXPECT_EQ(m.r.end, End::KernelEntry) << m.r.end_detail;
  ASSERT_EQ(m.r.cache.size(), 2u);
  EXPECT_EQ(m.r.cache[0].addr, KERNEL_LOAD_ADDR);
  EXPECT_TRUE(m.r.clean());
}

TEST(MiniLoader, RunKernelRecordsTheHandOffAndRunsOnToTheKernelsHalt) {
  Options o;
  o.run_kernel = true;
  const Mini m(o);
  EXPECT_EQ(m.r.end, End::Halt);
  EXPECT_EQ(m.r.pc, KERNEL_LOAD_ADDR);
  ASSERT_TRUE(m.r.kernel_entry);
  EXPECT_EQ(m.r.kernel_entry->gpr[4], o.args[0]);
}

TEST(MiniLoader, DefaultRegionsCatchAStoreOutsideTheLoadersMemory) {
  const Mini m(with_a0(0xBAD0BAD0));
  EXPECT_EQ(m.r.end, End::KernelEntry);
  EXPECT_EQ(m.r.stray_writes, 1u);
  EXPECT_EQ(m.r.first_stray_writes, std::vector<uint32_t>{0x81000000});
  EXPECT_FALSE(m.r.clean());
}

TEST(MiniLoader, KernelEntryIsOnlyAfterTheLoaderRanAtItsLinkAddress) {
  // The image itself starts at KERNEL_LOAD_ADDR: its first instruction is no kernel entry.
  Options o;
  o.budget = 1;
  const Mini m(o);
  EXPECT_EQ(m.r.end, End::Budget);
  EXPECT_FALSE(m.r.kernel_entry);
}

}  // namespace
