// The console path on the target: console_printf, lp_Print, format_number, console_write
// and console_putc as cross-compiled into libconsole.a, linked with startup and a firmware
// main (print_main.cpp) into real images and run on the board simulator's emulated CPU.
//
// What only the target can show: o32 calls with arguments on the stack, the UART reached by
// aligned 32-bit words at kseg1 addresses in the sink's order, bytes above 0x7F
// sign-extended into the THR word, the fatal path spinning inside lp_Print, and the stack
// that a print call really takes.
#include <gtest/gtest.h>

#include "tests/support/loader_console/loader_console.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "console/ar7_uart.h"
#include "console/console.h"
#include "sim/board.h"
#include "tests/support/images/images.h"
#include "tests/system/console/print_cases.h"
#include "tools/elf32.h"

namespace {

using boardsim::Board;
using boardsim::End;
using boardsim::Options;
using boardsim::Result;
using boardsim::UartAccess;
using namespace console_target;

constexpr uint32_t THRE_TEMT = LSR_THRE | LSR_TEMT;  // what the model's LSR reads when idle
constexpr unsigned kBusyReads = 5;
constexpr unsigned SP = 29;

struct Span {
  uint32_t begin = 0, end = 0;
  bool contains(uint32_t a) const { return a >= begin && a < end; }
};

struct Image {
  imagebuild::Products p;
  elf32::File linked;
  std::map<std::string, uint32_t> sym;

  Span routine(const std::string& name) const {
    for (const elf32::Symbol& s : linked.symbols)
      if (s.name == name) return {s.value, s.value + s.size};
    throw std::runtime_error("no symbol " + name);
  }
};

const Image& image() {
  static const Image img = [] {
    imagebuild::Config config = images::startup_only();
    config.objects = {CONSOLE_STARTUP_OBJ, CONSOLE_PRINT_MAIN_OBJ, CONSOLE_ARCHIVE};
    Image i;
    i.p = images::build(config, images::fake_stream(64), "console-target");
    i.linked = elf32::read(i.p.linked);
    i.sym = i.linked.symbol_map();
    return i;
  }();
  return img;
}

// A run of the image with a0 = mode; the board stays for reading memory afterwards.
struct Booted {
  std::unique_ptr<Board> board;
  Result r;
};
Booted boot_board(uint32_t mode, Options o = {}) {
  o.args[0] = mode;
  Booted b{std::make_unique<Board>(o), {}};
  b.board->load_image_file(image().p.elf);
  b.board->load_symbols(image().p.linked);
  b.r = b.board->run();
  return b;
}
Result boot(uint32_t mode, Options o = {}) { return std::move(boot_board(mode, o).r); }

// The table mode, once per process for each UART setting; loads are checked too, so that
// clean() also says no load left the code, the texts and the stack.
const Result& table_run(unsigned busy_reads) {
  static std::map<unsigned, Result> runs;
  auto it = runs.find(busy_reads);
  if (it == runs.end()) {
    Options o;
    o.uart_busy_reads = busy_reads;
    o.check_reads = true;
    it = runs.emplace(busy_reads, boot(kModeTable, o)).first;
  }
  return it->second;
}

std::string wire(const PrintCase& c) { return std::string(c.wire, c.wire_size); }

// Every case after a marker, and one marker after the last.
std::string table_wire() {
  std::string w;
  for (const PrintCase& c : kPrintCases) w += kMarkerByte + wire(c);
  return w + kMarkerByte;
}

using loader_console::wire;

std::string describe(const PrintCase& c) {
  std::string f = c.format;
  if (f.size() > 40) f = f.substr(0, 12) + "...(" + std::to_string(f.size()) + " bytes)";
  std::string s = testing::PrintToString(f);
  if (c.args == Args::Number) s += " with " + std::to_string(c.number);
  if (c.args == Args::String) s += " with the address of a string of " + std::to_string(std::string(c.string).size()) + " bytes";
  if (c.args == Args::Call) s += " (call " + std::to_string(c.number) + " of print_main.cpp)";
  return s;
}

// The THR word a byte of the run becomes: read as signed 8 bits, sign-extended.
uint32_t thr_word(char byte) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))); }

bool is_thr_store(const UartAccess& a) { return a.write && a.addr == UART_THR; }
bool is_lsr_read(const UartAccess& a) { return !a.write && a.addr == UART_LSR && a.size == 4; }

// The UART accesses strictly between two marker stores, one segment per case.
struct Segment {
  std::vector<UartAccess> accesses;
  std::string bytes;  // low bytes of the THR stores
};
std::vector<Segment> segments(const Result& r) {
  std::vector<Segment> out;
  bool open = false;
  for (const UartAccess& a : r.uart) {
    if (is_thr_store(a) && a.value == thr_word(kMarkerByte)) {
      out.emplace_back();
      open = true;
      continue;
    }
    if (!open) continue;
    out.back().accesses.push_back(a);
    if (is_thr_store(a)) out.back().bytes += static_cast<char>(a.value & 0xFF);
  }
  if (!out.empty()) out.pop_back();  // after the last marker: no case
  return out;
}

// The LSR values read before each THR store (since the previous one), and after the last.
struct Polls {
  std::vector<std::vector<uint32_t>> before;  // one entry per store
  std::vector<uint32_t> after_last;
};
Polls polls(const Result& r) {
  Polls p;
  std::vector<uint32_t> reads;
  for (const UartAccess& a : r.uart) {
    if (is_thr_store(a)) {
      p.before.push_back(reads);
      reads.clear();
    } else if (is_lsr_read(a)) {
      reads.push_back(a.value);
    }
  }
  p.after_last = reads;
  return p;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// --- the table of formats -----------------------------------------------------------------

TEST(ConsoleTarget, EveryCaseGoesOutExactlyAsOnTheHost) {
  const Result& r = table_run(0);
  ASSERT_EQ(r.end, End::Halt) << r.end_detail;
  EXPECT_TRUE(image().routine("unpack_and_start").contains(r.pc))
      << "the table run should end in the main's own halt, not at " << hex(r.pc);
  EXPECT_TRUE(r.clean()) << (r.uart_faults.empty() ? "" : r.uart_faults.front());

  const std::vector<Segment> segs = segments(r);
  ASSERT_EQ(segs.size(), kPrintCaseCount) << "markers on the wire: one before each case and one after the last";
  for (uint32_t i = 0; i < kPrintCaseCount; ++i)
    EXPECT_EQ(segs[i].bytes, wire(kPrintCases[i])) << "case " << i << ": " << describe(kPrintCases[i]);
  // And nothing else anywhere on the wire.
  EXPECT_EQ(r.console, table_wire());
}

// Each character is one aligned 32-bit store to THR, with one LSR read before
// and one after it (the model's THRE is always set here); nothing else touches the UART.
TEST(ConsoleTarget, EachCharacterIsOneWordStoreToThrBetweenTwoLsrReads) {
  const Result& r = table_run(0);
  ASSERT_EQ(r.end, End::Halt) << r.end_detail;
  EXPECT_TRUE(r.uart_faults.empty()) << r.uart_faults.front();

  const Span putc = image().routine("console_putc");
  for (const UartAccess& a : r.uart) {
    ASSERT_EQ(a.size, 4u) << "at " << hex(a.addr) << " from " << hex(a.pc);
    ASSERT_TRUE(a.write ? a.addr == UART_THR : a.addr == UART_LSR)
        << (a.write ? "store to " : "load from ") << hex(a.addr) << " from " << hex(a.pc);
    ASSERT_TRUE(putc.contains(a.pc)) << "UART access from " << hex(a.pc) << ", outside console_putc";
  }

  const std::string expected = table_wire();
  ASSERT_EQ(r.uart.size(), 3 * expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("character " + std::to_string(k));
    const UartAccess &before = r.uart[3 * k], &store = r.uart[3 * k + 1], &after = r.uart[3 * k + 2];
    EXPECT_TRUE(is_lsr_read(before) && before.value == THRE_TEMT);
    ASSERT_TRUE(is_thr_store(store));
    EXPECT_EQ(store.value, thr_word(expected[k])) << "the whole sign-extended word, unmasked";
    EXPECT_TRUE(is_lsr_read(after) && after.value == THRE_TEMT);
  }

  // No barrier between a THR store and the reads after it: the only SYNC is startup's.
  EXPECT_EQ(std::count_if(r.cache.begin(), r.cache.end(),
                          [](const boardsim::CacheEvent& e) { return e.kind == boardsim::CacheEvent::Sync; }),
            1);
}

TEST(ConsoleTarget, EveryLineFeedIsFollowedByACarriageReturnAndNothingElseIsAdded) {
  const Result& r = table_run(0);
  size_t line_feeds = 0;
  for (size_t i = 0; i < r.console.size(); ++i) {
    if (r.console[i] != '\n') continue;
    ++line_feeds;
    ASSERT_LT(i + 1, r.console.size());
    EXPECT_EQ(r.console[i + 1], '\r') << "after the line feed at " << i;
  }
  EXPECT_GT(line_feeds, 0u);
  // "\r\n" in the run goes out as CR LF CR: the run's own CR is not translated.
  const std::vector<Segment> segs = segments(r);
  for (uint32_t i = 0; i < kPrintCaseCount && i < segs.size(); ++i) {
    if (std::string(kPrintCases[i].format) == "\r\n\x80\xff") {
      EXPECT_EQ(segs[i].bytes.substr(0, 3), "\r\n\r");
    }
  }
}

// Bytes 0x80 and 0xFF of a literal run reach THR as 0xFFFFFF80 and 0xFFFFFFFF.
TEST(ConsoleTarget, HighBytesReachThrSignExtended) {
  const Result& r = table_run(0);
  const std::vector<Segment> segs = segments(r);
  ASSERT_EQ(segs.size(), kPrintCaseCount);
  bool found = false;
  for (uint32_t i = 0; i < kPrintCaseCount; ++i) {
    if (std::string(kPrintCases[i].format) != "\r\n\x80\xff") continue;
    found = true;
    std::vector<uint32_t> words;
    for (const UartAccess& a : segs[i].accesses)
      if (is_thr_store(a)) words.push_back(a.value);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x0D, 0x0A, 0x0D, 0xFFFFFF80u, 0xFFFFFFFFu}));
  }
  EXPECT_TRUE(found);
}

// "%c" of 0 (and every other case that sends nothing) is a write of nothing, or of one NUL,
// which the sink drops before it reads any UART register: between the two markers' stores
// the trace holds only the first marker's read after its store and the second's read
// before its store.
TEST(ConsoleTarget, CasesThatSendNothingTouchNoUartRegister) {
  const Result& r = table_run(0);
  const std::vector<Segment> segs = segments(r);
  ASSERT_EQ(segs.size(), kPrintCaseCount);
  int checked = 0, nul_char = 0;
  for (uint32_t i = 0; i < kPrintCaseCount; ++i) {
    const PrintCase& c = kPrintCases[i];
    if (c.wire_size != 0) continue;
    SCOPED_TRACE(describe(c));
    ++checked;
    if (std::string(c.format) == "%c" && c.number == 0) ++nul_char;
    ASSERT_EQ(segs[i].accesses.size(), 2u);
    EXPECT_TRUE(is_lsr_read(segs[i].accesses[0]));
    EXPECT_TRUE(is_lsr_read(segs[i].accesses[1]));
  }
  EXPECT_EQ(nul_char, 1);
  EXPECT_GE(checked, 5);
}

// With a busy UART (LSR reads 0 for five reads after each store) every byte still goes out,
// in order, and no store is made while THRE reads clear: each store after the first is
// preceded by the five reads of 0 and the THRE that end the previous character's wait, then
// the fresh read of THRE of its own wait; the last store is waited out too.
TEST(ConsoleTarget, ABusyUartDelaysButLosesNothing) {
  const Result& r = table_run(kBusyReads);
  ASSERT_EQ(r.end, End::Halt) << r.end_detail;
  EXPECT_TRUE(r.clean()) << (r.uart_faults.empty() ? "" : r.uart_faults.front());
  EXPECT_EQ(r.console, table_wire());
  EXPECT_EQ(r.console, table_run(0).console);

  const Polls p = polls(r);
  ASSERT_EQ(p.before.size(), table_wire().size());
  const std::vector<uint32_t> busy_then_free = {0, 0, 0, 0, 0, THRE_TEMT, THRE_TEMT};
  EXPECT_EQ(p.before[0], std::vector<uint32_t>{THRE_TEMT});
  for (size_t k = 1; k < p.before.size(); ++k) {
    ASSERT_EQ(p.before[k], busy_then_free) << "before store " << k;
  }
  EXPECT_EQ(p.after_last, (std::vector<uint32_t>{0, 0, 0, 0, 0, THRE_TEMT}));
}

// --- the fatal path -----------------------------------------------------------------------

struct FatalParam {
  uint32_t index;
  unsigned busy_reads;
};
void PrintTo(const FatalParam& f, std::ostream* os) {
  *os << describe(kFatalCases[f.index]) << ", busy reads " << f.busy_reads;
}

class FatalTest : public testing::TestWithParam<FatalParam> {};

// A piece longer than 256 bytes: what went before it stays out, then exactly the fatal text
// as the last bytes on the wire, then the spin inside lp_Print; lp_Print never returns, so
// the main's "\nSystem halted!\n" never goes out.
TEST_P(FatalTest, EndsWithTheFatalTextSpinningInsideLpPrint) {
  const PrintCase& c = kFatalCases[GetParam().index];
  Options o;
  o.uart_busy_reads = GetParam().busy_reads;
  const Result r = boot(kModeFatal + GetParam().index, o);
  ASSERT_EQ(r.end, End::Halt) << r.end_detail;
  EXPECT_TRUE(image().routine("lp_Print").contains(r.pc)) << "halted at " << hex(r.pc) << ", outside lp_Print";
  EXPECT_TRUE(r.clean()) << (r.uart_faults.empty() ? "" : r.uart_faults.front());

  const std::string fatal = kFatalText;
  EXPECT_EQ(r.console, wire(kFatalLead) + wire(c) + fatal);
  ASSERT_GE(r.console.size(), fatal.size());
  EXPECT_EQ(r.console.substr(r.console.size() - fatal.size()), fatal);
  EXPECT_EQ(r.console.find("System halted"), std::string::npos);

  // The last character was waited out before the spin.
  const Polls p = polls(r);
  if (GetParam().busy_reads == 0)
    EXPECT_EQ(p.after_last, std::vector<uint32_t>{THRE_TEMT});
  else
    EXPECT_EQ(p.after_last, (std::vector<uint32_t>{0, 0, 0, 0, 0, THRE_TEMT}));
}

std::vector<FatalParam> fatal_params() {
  std::vector<FatalParam> v;
  for (unsigned busy : {0u, kBusyReads})
    for (uint32_t i = 0; i < kFatalCaseCount; ++i) v.push_back({i, busy});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Pieces, FatalTest, testing::ValuesIn(fatal_params()),
                         [](const auto& info) {
                           return "case" + std::to_string(info.param.index) +
                                  (info.param.busy_reads ? "_busy" : "");
                         });

// --- the stack ----------------------------------------------------------------------------

// Every call of console_printf is made from the main's own frame: the caller's sp is then
// the same for all of them, and the one sp seen at the first call stands for every call.
std::vector<uint32_t> console_printf_call_sites() {
  const Image& img = image();
  const uint32_t target = img.sym.at("console_printf");
  const elf32::Section* text = img.linked.section(".text");
  if (!text) throw std::runtime_error("no .text");
  std::vector<uint32_t> sites;
  for (uint32_t off = 0; off + 4 <= text->size; off += 4) {
    const uint8_t* b = img.linked.bytes.data() + text->offset + off;
    const uint32_t w = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    const uint32_t pc = text->addr + off;
    if (w >> 26 == 3 && (((pc + 4) & 0xF0000000u) | (w & 0x03FFFFFFu) << 2) == target) sites.push_back(pc);
  }
  return sites;
}

// Reported, not a performance gate: how deep a print call goes below its caller's sp, and
// the whole stack including the main's frame and startup's 16-byte save area. Asserted only
// that it all stays inside the loader's stack (a deeper stack would overwrite unpack_state).
TEST(ConsoleTarget, StackUseOfAPrintCall) {
  const Image& img = image();
  const std::vector<uint32_t> sites = console_printf_call_sites();
  ASSERT_FALSE(sites.empty());
  const Span main_routine = img.routine("unpack_and_start");
  for (uint32_t pc : sites) ASSERT_TRUE(main_routine.contains(pc)) << "console_printf called from " << hex(pc);

  // The caller's sp, as console_printf is entered the first time.
  Options at_call;
  at_call.stop_at = img.sym.at("console_printf");
  const Result first = boot(kModeTable, at_call);
  ASSERT_EQ(first.end, End::StopAddress) << first.end_detail;
  const uint32_t caller_sp = first.gpr[SP];
  const uint32_t stack_top = img.sym.at("_stack_top"), stack_bottom = img.sym.at("_bss_end");
  ASSERT_LT(caller_sp, stack_top);

  // Every case, with the stack region cut at the caller's sp: only the print calls' stores
  // below it count (console_printf's stores of a0..a3 go into the caller's save area above).
  Options below_caller;
  below_caller.stack = boardsim::Range{stack_bottom, caller_sp};
  const Result calls = boot(kModeTable, below_caller);
  ASSERT_EQ(calls.end, End::Halt) << calls.end_detail;
  EXPECT_EQ(calls.console, table_wire());
  const Result& whole = table_run(0);

  const uint32_t main_frame = stack_top - caller_sp;
  std::printf("[ stack    ] deepest print call: %u bytes below the caller's sp "
              "(lp_Print's 256-byte scratch buffer included)\n"
              "[ stack    ] main's frame with startup's 16-byte save area: %u bytes; "
              "whole stack: %u of %u bytes\n",
              calls.stack_depth, main_frame, whole.stack_depth, LOADER_STACK_SIZE);
  EXPECT_GT(calls.stack_depth, 0u);
  EXPECT_EQ(whole.stack_depth, main_frame + calls.stack_depth)
      << "the deepest store of the run is a print call's";
  EXPECT_LE(whole.stack_depth, LOADER_STACK_SIZE) << "the print path runs past the loader's stack";
}

// The scratch buffer is on the stack (there is no static buffer), and a piece that takes
// the fatal path writes nothing into it. A probe run finds the buffer: "%-256c" with 'Q' as
// the only print call fills it whole with "Q" and 255 spaces. The fatal runs make their
// calls from the same frame, so their buffer lies at the same address.
TEST(ConsoleTarget, TheScratchBufferIsOnTheStackAndFatalPiecesLeaveItUntouched) {
  const Image& img = image();
  const uint32_t stack_bottom = img.sym.at("_bss_end"), stack_top = img.sym.at("_stack_top");
  const uint8_t fill = Options{}.ram_fill;

  const Booted probe = boot_board(kModeBufferProbe);
  const Result& pr = probe.r;
  ASSERT_EQ(pr.end, End::Halt) << pr.end_detail;
  const std::string field = static_cast<char>(kBufferProbeChar) + std::string(PRINT_BUFFER_SIZE - 1, ' ');
  ASSERT_EQ(pr.console, field);
  const std::vector<uint8_t> stack = probe.board->read(stack_bottom, stack_top - stack_bottom);
  const auto at = std::search(stack.begin(), stack.end(), field.begin(), field.end());
  ASSERT_NE(at, stack.end()) << "the 256-byte field is not on the stack";
  const uint32_t buffer = stack_bottom + uint32_t(at - stack.begin());
  EXPECT_EQ(std::search(at + 1, stack.end(), field.begin(), field.end()), stack.end());
  std::printf("[ buffer   ] lp_Print's scratch buffer at %s, %u bytes below _stack_top\n",
              hex(buffer).c_str(), stack_top - buffer);

  for (uint32_t i = 0; i < kFatalCaseCount; ++i) {
    const PrintCase& c = kFatalCases[i];
    SCOPED_TRACE(describe(c));
    const Booted b = boot_board(kModeFatal + i);
    const Result& r = b.r;
    ASSERT_EQ(r.end, End::Halt) << r.end_detail;
    // A field that went out before the failing piece (the "5" of "%d" and 257 bytes of
    // text) stays in the buffer; every other byte still holds what RAM held.
    const bool earlier_field = c.wire_size > 0 && c.format[0] == '%';
    std::vector<uint8_t> expected(PRINT_BUFFER_SIZE, fill);
    if (earlier_field) std::copy(c.wire, c.wire + c.wire_size, expected.begin());
    EXPECT_EQ(b.board->read(buffer, PRINT_BUFFER_SIZE), expected);
  }
}

}  // namespace
