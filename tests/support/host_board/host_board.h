// Host stand-ins for the board under the loader's portable C++ (test side only).
//
// Host builds (LOADER_HOST) of the firmware sources call uart_read32/uart_write32 and
// spin_forever; this library supplies them. The UART is a recording model of the SoC's 16550
// (THR and LSR only): every access is logged as (address, width, read/write, value), LSR
// reports THRE according to a small script, and any other register or direction is flagged.
// spin_forever throws Spun, so a test sees that a fatal path reached its endless loop.
// One process-wide model; reset() it at the start of each test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/ar7_uart.h"

namespace host_board {

// Thrown by spin_forever: the code under test would now loop for ever.
struct Spun {};
// Thrown by the model when a poll loop has read LSR `stuck_limit` times in a row without
// a store in between: the code under test would wait for ever.
struct Stuck {};

struct UartAccess {
  uint32_t address;
  uint32_t width;  // bytes; the access layer only knows 32-bit accesses
  bool write;
  uint32_t value;  // stored, or returned by the model
  bool operator==(const UartAccess&) const = default;
};

// When LSR reports THRE. "Busy" reads return busy_status, the others ready_status.
struct UartScript {
  uint32_t busy_reads_at_start = 0;     // busy reads before the first store
  uint32_t busy_reads_after_store = 0;  // busy reads after every THR store
  bool never_ready = false;             // every read busy (a UART that hangs)
  uint32_t busy_status = 0;             // e.g. LSR_TEMT alone: must not end a wait
  uint32_t ready_status = LSR_THRE | LSR_TEMT;
  uint32_t stuck_limit = 100000;        // consecutive LSR reads before Stuck is thrown
};

class UartModel {
 public:
  void reset(const UartScript& script = {});

  uint32_t read32(uint32_t address);
  void write32(uint32_t address, uint32_t value);

  const std::vector<UartAccess>& accesses() const { return log_; }
  // Every word stored to THR, unmasked, in order.
  std::vector<uint32_t> thr_words() const;
  // The bytes on the wire: the low 8 bits of each THR store.
  std::string wire() const;
  // Accesses to anything but a THR store or an LSR load (other registers, wrong direction).
  const std::vector<UartAccess>& stray() const { return stray_; }
  // Empty when the log is exactly: for each character, LSR loads up to and including the
  // first one with THRE, the THR store, then again LSR loads up to the first with THRE.
  // Otherwise a description of the first place where it is not.
  std::string protocol_error() const;

  int spins() const { return spins_; }
  void count_spin() { ++spins_; }

 private:
  bool is_ready(uint32_t status) const { return (status & LSR_THRE) != 0; }

  UartScript script_;
  std::vector<UartAccess> log_;
  std::vector<UartAccess> stray_;
  uint32_t busy_left_ = 0;
  uint32_t reads_in_a_row_ = 0;
  int spins_ = 0;
};

UartModel& uart();

// Helpers for expected logs.
inline UartAccess lsr_read(uint32_t value) { return {UART_LSR, 4, false, value}; }
inline UartAccess thr_write(uint32_t value) { return {UART_THR, 4, true, value}; }

}  // namespace host_board
