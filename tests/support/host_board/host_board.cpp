// Test-side UART model and spin_forever for host builds of the firmware sources.
//
// Linked into host unit tests next to a LOADER_HOST build of the console (and whatever
// else talks to the UART). State lives in one model object that each test resets.
#include "tests/support/host_board/host_board.h"

#include <sstream>

#include "boot/spin.h"
#include "console/uart_io.h"

namespace host_board {

namespace {
UartModel model;

std::string describe(const UartAccess& a) {
  std::ostringstream s;
  s << (a.write ? "write " : "read ") << std::hex << "0x" << a.address << " = 0x" << a.value
    << " (width " << std::dec << a.width << ")";
  return s.str();
}
}  // namespace

UartModel& uart() { return model; }

void UartModel::reset(const UartScript& script) {
  script_ = script;
  log_.clear();
  stray_.clear();
  busy_left_ = script.busy_reads_at_start;
  reads_in_a_row_ = 0;
  spins_ = 0;
}

uint32_t UartModel::read32(uint32_t address) {
  uint32_t value = 0;
  if (address == UART_LSR) {
    if (++reads_in_a_row_ > script_.stuck_limit) throw Stuck{};
    if (script_.never_ready || busy_left_ > 0) {
      if (busy_left_ > 0) --busy_left_;
      value = script_.busy_status;
    } else {
      value = script_.ready_status;
    }
  }
  const UartAccess access{address, 4, false, value};
  log_.push_back(access);
  if (address != UART_LSR) stray_.push_back(access);
  return value;
}

void UartModel::write32(uint32_t address, uint32_t value) {
  const UartAccess access{address, 4, true, value};
  log_.push_back(access);
  if (address != UART_THR) {
    stray_.push_back(access);
    return;
  }
  reads_in_a_row_ = 0;
  busy_left_ = script_.busy_reads_after_store;
}

std::vector<uint32_t> UartModel::thr_words() const {
  std::vector<uint32_t> words;
  for (const auto& a : log_)
    if (a.write && a.address == UART_THR) words.push_back(a.value);
  return words;
}

std::string UartModel::wire() const {
  std::string bytes;
  for (uint32_t w : thr_words()) bytes.push_back(static_cast<char>(w & 0xFF));
  return bytes;
}

std::string UartModel::protocol_error() const {
  size_t i = 0;
  const auto at = [&](const char* what) {
    std::ostringstream s;
    s << "access " << i << ": " << what;
    if (i < log_.size()) s << ", got " << describe(log_[i]);
    else s << ", got the end of the log";
    return s.str();
  };
  // One wait: LSR loads while busy, ending with the first load that shows THRE.
  const auto wait = [&]() -> std::string {
    for (;;) {
      if (i >= log_.size() || log_[i].write || log_[i].address != UART_LSR)
        return at("expected an LSR load");
      if (is_ready(log_[i++].value)) return {};
    }
  };
  while (i < log_.size()) {
    if (auto e = wait(); !e.empty()) return e;
    if (i >= log_.size() || !log_[i].write || log_[i].address != UART_THR)
      return at("expected a THR store after THRE");
    ++i;
    if (auto e = wait(); !e.empty()) return e;
  }
  return {};
}

}  // namespace host_board

uint32_t uart_read32(uint32_t addr) { return host_board::uart().read32(addr); }
void uart_write32(uint32_t addr, uint32_t value) { host_board::uart().write32(addr, value); }

[[noreturn]] void spin_forever() {
  host_board::uart().count_spin();
  throw host_board::Spun{};
}
