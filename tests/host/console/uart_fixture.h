// Shared fixture of the console's host tests: resets the recording UART before each test
// and, after it, checks that the console touched only THR and LSR and kept to the polling
// protocol (wait for THRE, store, wait for THRE) for every character it sent.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/host_board/host_board.h"

class UartTest : public testing::Test {
 protected:
  void SetUp() override { host_board::uart().reset(script()); }
  void TearDown() override {
    EXPECT_TRUE(host_board::uart().stray().empty()) << "touched another UART register";
    EXPECT_EQ(host_board::uart().protocol_error(), "");
  }
  // The UART a test runs against; by default it stays busy (TEMT alone set) for a read
  // after every store, so every wait loop has to go round at least once.
  virtual host_board::UartScript script() const {
    host_board::UartScript s;
    s.busy_reads_after_store = 1;
    s.busy_status = LSR_TEMT;
    return s;
  }
};

// A readable page followed by an inaccessible one: bytes placed at the end of the first
// page fault if anything reads past them.
class GuardedBytes {
 public:
  GuardedBytes() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<char*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // The first byte that may not be read.
  const char* guard() const { return base_ + page_; }
  // Copies n bytes so that they end right at the guard.
  const char* place(const char* bytes, size_t n) {
    char* at = base_ + page_ - n;
    for (size_t i = 0; i < n; ++i) at[i] = bytes[i];
    return at;
  }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};
