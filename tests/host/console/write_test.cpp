// console_putc and console_write against the recording UART: the exact register accesses
// of one character, what goes on the wire for a run of bytes, and the runs that send
// nothing at all.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/host/console/uart_fixture.h"

using host_board::lsr_read;
using host_board::thr_write;
using host_board::uart;
using host_board::UartAccess;
using host_board::UartScript;
using namespace std::string_literals;

namespace {

class PutcOnSlowUart : public UartTest {
 protected:
  UartScript script() const override {
    UartScript s;
    s.busy_reads_at_start = 2;
    s.busy_reads_after_store = 3;
    s.busy_status = LSR_TEMT;  // transmitter empty but THR not: must keep waiting
    s.ready_status = LSR_THRE;
    return s;
  }
};

TEST_F(PutcOnSlowUart, WaitsForThreBeforeAndAfterTheStore) {
  console_putc('A');
  const std::vector<UartAccess> expected = {
      lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_THRE), thr_write(0x41),
      lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_THRE)};
  EXPECT_EQ(uart().accesses(), expected);
}

TEST_F(PutcOnSlowUart, ALineFeedIsFollowedByItsOwnFullyPolledCarriageReturn) {
  const char bytes[] = "\n";
  console_write(nullptr, bytes, 1);
  const std::vector<UartAccess> expected = {
      lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_THRE), thr_write(0x0A),
      lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_THRE),
      lsr_read(LSR_THRE), thr_write(0x0D),
      lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_TEMT), lsr_read(LSR_THRE)};
  EXPECT_EQ(uart().accesses(), expected);
}

using PutcTest = UartTest;

TEST_F(PutcTest, StoresTheWholeWordUnmasked) {
  console_putc(0x141);
  console_putc(-128);
  EXPECT_EQ(uart().thr_words(), (std::vector<uint32_t>{0x141, 0xFFFFFF80}));
}

// A UART that never shows THRE holds the console in its wait, before or after the store;
// no other status bit ends the wait. (The model gives up with Stuck instead of hanging.)
class PutcOnHungUart : public testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(uart().stray().empty()); }
};

TEST_F(PutcOnHungUart, NeverStoresWhileThreStaysClear) {
  UartScript s;
  s.never_ready = true;
  s.busy_status = ~LSR_THRE;  // every other bit set, TEMT among them
  s.stuck_limit = 1000;
  uart().reset(s);
  EXPECT_THROW(console_putc('A'), host_board::Stuck);
  EXPECT_TRUE(uart().thr_words().empty());
}

TEST_F(PutcOnHungUart, DoesNotReturnUntilThreComesBackAfterTheStore) {
  UartScript s;
  s.busy_reads_after_store = UINT32_MAX;
  s.busy_status = ~LSR_THRE;
  s.stuck_limit = 1000;
  uart().reset(s);
  EXPECT_THROW(console_putc('A'), host_board::Stuck);
  EXPECT_EQ(uart().thr_words(), (std::vector<uint32_t>{0x41}));
}

struct WriteCase {
  const char* name;
  std::string run;
  std::vector<uint32_t> thr;  // words stored to THR, in order
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTest : public UartTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, SendsTheRunWithACarriageReturnAfterEachLineFeed) {
  const WriteCase& c = GetParam();
  // The context word has no effect; lp_Print passes 0, this passes something else.
  console_write(reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}), c.run.data(),
                static_cast<int32_t>(c.run.size()));
  EXPECT_EQ(uart().thr_words(), c.thr);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WriteTest,
    testing::Values(
        WriteCase{"OneByte", "A", {0x41}},
        WriteCase{"LineFeed", "\n", {0x0A, 0x0D}},
        WriteCase{"CarriageReturnUnchanged", "\r", {0x0D}},
        WriteCase{"CrLf", "\r\n", {0x0D, 0x0A, 0x0D}},
        WriteCase{"TwoLineFeeds", "\n\n", {0x0A, 0x0D, 0x0A, 0x0D}},
        WriteCase{"TwoNuls", "\0\0"s, {0x00, 0x00}},
        WriteCase{"NulInside", "a\0b"s, {0x61, 0x00, 0x62}},
        WriteCase{"NulFirst", "\0a"s, {0x00, 0x61}},
        WriteCase{"NulLast", "a\0"s, {0x61, 0x00}},
        WriteCase{"HighBytesSignExtended", "\x80\xff\x41", {0xFFFFFF80, 0xFFFFFFFF, 0x41}},
        WriteCase{"Text", "ok\n", {'o', 'k', 0x0A, 0x0D}}),
    [](const auto& info) { return std::string(info.param.name); });

using SilentWriteTest = UartTest;

TEST_F(SilentWriteTest, ASingleNulTouchesNoRegister) {
  const char nul = 0;
  console_write(nullptr, &nul, 1);
  EXPECT_TRUE(uart().accesses().empty());
}

TEST_F(SilentWriteTest, ACountOfZeroOrLessReadsNoByteAndTouchesNoRegister) {
  GuardedBytes memory;
  for (int32_t count : {0, -1, -256, INT32_MIN}) {
    SCOPED_TRACE(count);
    console_write(nullptr, memory.guard(), count);  // any read of the run would fault
    console_write(nullptr, nullptr, count);
  }
  EXPECT_TRUE(uart().accesses().empty());
}

TEST_F(SilentWriteTest, ACountOfOneReadsOnlyThatByte) {
  GuardedBytes memory;
  console_write(nullptr, memory.place("\0", 1), 1);
  console_write(nullptr, memory.place("Z", 1), 1);
  EXPECT_EQ(uart().wire(), "Z");
}

}  // namespace
