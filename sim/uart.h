// The board's serial UART as the loader sees it: a 16550 register layout at UART_BASE with a
// 4-byte stride, reached by the CPU through Unicorn's MMIO callbacks (offset from UART_BASE).
// THR stores deliver a character; LSR reads report THRE|TEMT, or 0 for a number of reads
// after each THR store when the model is set busy. Every access is counted and the first
// UART_LOG_LIMIT recorded; any access that is not an aligned 32-bit word, or that touches a
// register other than THR (store) or LSR (load), or a THR store made while THRE reads
// clear, is a fault (counted; the first FAULT_LIMIT described). The console keeps its first
// CONSOLE_LIMIT bytes; the sink sees every one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace boardsim {

class UartModel {
 public:
  UartModel(unsigned busy_reads, std::string& console, std::vector<UartAccess>& log, uint64_t& accesses,
            std::vector<std::string>& faults, uint64_t& fault_count)
      : busy_reads_(busy_reads), console_(console), log_(log), accesses_(accesses), faults_(faults),
        fault_count_(fault_count) {}

  void set_sink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
  uint32_t load(uint32_t offset, unsigned size, uint32_t pc);
  void store(uint32_t offset, unsigned size, uint32_t value, uint32_t pc);
  // Something other than the MMIO path touched the UART (e.g. a misaligned word, which traps).
  void fault(const std::string& what) {
    if (++fault_count_ <= FAULT_LIMIT) faults_.push_back(what);
  }

 private:
  void record(const UartAccess& a) {
    if (++accesses_ <= UART_LOG_LIMIT) log_.push_back(a);
  }
  bool word_access(const char* kind, uint32_t offset, unsigned size, uint32_t pc);

  unsigned busy_reads_, busy_left_ = 0;
  std::string& console_;
  std::vector<UartAccess>& log_;
  uint64_t& accesses_;
  std::vector<std::string>& faults_;
  uint64_t& fault_count_;
  std::function<void(uint8_t)> sink_;
};

}  // namespace boardsim
