// The board's serial UART as the loader sees it: a 16550 register layout at UART_BASE with a
// 4-byte stride, reached by the CPU through Unicorn's MMIO callbacks (offset from UART_BASE).
// THR stores deliver a character; LSR reads report THRE|TEMT, or 0 for a number of reads
// after each THR store when the model is set busy. Every access is recorded; any access that
// is not an aligned 32-bit word, or that touches a register other than THR (store) or LSR
// (load), or a THR store made while THRE reads clear, is recorded as a fault.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace boardsim {

class UartModel {
 public:
  UartModel(unsigned busy_reads, std::string& console, std::vector<UartAccess>& log,
            std::vector<std::string>& faults)
      : busy_reads_(busy_reads), console_(console), log_(log), faults_(faults) {}

  void set_sink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
  uint32_t load(uint32_t offset, unsigned size, uint32_t pc);
  void store(uint32_t offset, unsigned size, uint32_t value, uint32_t pc);
  // Something other than the MMIO path touched the UART (e.g. a misaligned word, which traps).
  void fault(const std::string& what) { faults_.push_back(what); }

 private:
  bool word_access(const char* kind, uint32_t offset, unsigned size, uint32_t pc);

  unsigned busy_reads_, busy_left_ = 0;
  std::string& console_;
  std::vector<UartAccess>& log_;
  std::vector<std::string>& faults_;
  std::function<void(uint8_t)> sink_;
};

}  // namespace boardsim
