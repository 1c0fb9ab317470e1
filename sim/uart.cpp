// UART model behind the MMIO window: records, checks and answers the loader's accesses.
#include "sim/uart.h"

#include <cstdio>

#include "console/ar7_uart.h"

namespace boardsim {
namespace {

constexpr uint32_t THR = UART_THR - UART_BASE;
constexpr uint32_t LSR = UART_LSR - UART_BASE;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

}  // namespace

// A refused access is noted as a fault and the run goes on: the load returns 0, the store has no
// further effect.
bool UartModel::word_access(const char* kind, uint32_t offset, unsigned size, uint32_t pc) {
  if (size == 4 && offset % 4 == 0) return true;
  fault(std::string(kind) + " of " + std::to_string(size) + " byte(s) at " +
                    hex(UART_BASE + offset) + " (pc " + hex(pc) + "): not an aligned 32-bit word");
  return false;
}

uint32_t UartModel::load(uint32_t offset, unsigned size, uint32_t pc) {
  uint32_t value = 0;
  if (word_access("load", offset, size, pc)) {
    if (offset == LSR) {
      // Only aligned word loads of LSR count down. With busy_reads_ = 2, the two loads after a
      // character return 0 and the third returns THRE and TEMT set.
      if (busy_left_ > 0) {
        --busy_left_;
      } else {
        value = LSR_THRE | LSR_TEMT;
      }
    } else {
      fault("load from UART register at " + hex(UART_BASE + offset) + " (pc " + hex(pc) +
                        "): only LSR is read");
    }
  }
  record({UART_BASE + offset, size, false, value, pc});
  return value;
}

void UartModel::store(uint32_t offset, unsigned size, uint32_t value, uint32_t pc) {
  // Recorded before the checks, so that refused stores appear in the log too.
  record({UART_BASE + offset, size, true, value, pc});
  if (!word_access("store", offset, size, pc)) return;
  if (offset != THR) {
    fault("store " + hex(value) + " to UART register at " + hex(UART_BASE + offset) +
                      " (pc " + hex(pc) + "): only THR is written");
    return;
  }
  // There is no return here: the character still reaches the console, and the fault tells that it
  // came too early.
  if (busy_left_ > 0)
    fault("THR store " + hex(value) + " (pc " + hex(pc) +
                      ") while LSR.THRE reads clear: the character would be lost");
  const uint8_t c = uint8_t(value);
  // The limit applies to the kept text only; the sink goes on receiving every character.
  if (console_.size() < CONSOLE_LIMIT) console_.push_back(char(c));
  if (sink_) sink_(c);
  // Restarts the full countdown, even after a store that came too early.
  busy_left_ = busy_reads_;
}

}  // namespace boardsim
