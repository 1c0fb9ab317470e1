// The loader's one way to stop: a branch to itself with interrupts off.
//
// Used by the format engine's fatal path and by system_halt. A host build (unit tests)
// supplies its own spin_forever that leaves the routine under test instead.
#pragma once

#if defined(LOADER_HOST)
[[noreturn]] void spin_forever();
#else
[[noreturn]] inline void spin_forever() {
  // The empty asm keeps the loop a real "b ." for the simulator and the reader.
  for (;;) asm volatile("");
}
#endif
