// Per-line bookkeeping of the board's RAM for the simulator's checks: one byte per 32-byte
// physical line holds the cache-coherence state and whether the loader may store to / load
// from the line, so that the memory hooks stay a table lookup (no maps, no allocation).
//
// Coherence model (a write-back D-cache and an I-cache that does not snoop it):
//   a store sets "D dirty" and "I stale"; Hit_Writeback_Inv_D clears "D dirty";
//   Hit_Invalidate_I clears "I stale" only when "D dirty" is already clear (invalidating
//   before writing back leaves the line stale). Fetching through kseg0 from a line with
//   either flag set, or through kseg1 from a dirty line, is a coherence fault. Bytes placed
//   by the firmware start clean.
//
// A third per-line flag, "unscanned", marks code the simulator has not looked at since the
// line was last written (every line starts so): the first fetch from such a line takes the
// block hook's slow path, which looks for CACHE and SYNC words there and counts the code.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/board.h"
#include "sim/mips.h"

namespace boardsim {

class MemoryWatch {
 public:
  enum : uint8_t {
    DDirty = 1, IStale = 2,          // coherence
    WriteAll = 4, WriteSome = 8,     // the whole line / part of it may be stored to
    ReadAll = 16, ReadSome = 32,     // the same for loads
    Stack = 64,                      // the line holds part of the stack region
    Unscanned = 128,                 // written (or placed) since its words were last looked at
  };

  explicit MemoryWatch(uint32_t ram_size);

  // Empty range lists leave that kind of access unchecked.
  void allow_writes(const std::vector<Range>& ranges);
  void allow_reads(const std::vector<Range>& ranges);
  void watch_stack(Range stack);

  // A store of the loader at physical address p (p < RAM size); false when it is stray.
  bool store(uint32_t p) {
    uint8_t& f = flags_[p >> 5];
    f |= DDirty | IStale | Unscanned;
    if ((f & Stack) && p >= stack_.begin && p < stack_.end && p < stack_low_) stack_low_ = p;
    return (f & WriteAll) || ((f & WriteSome) && inside(writes_, p));
  }
  // A store after the loader handed off: coherence state only.
  void mark_written(uint32_t p) { flags_[p >> 5] |= DDirty | IStale | Unscanned; }
  bool load(uint32_t p) const {
    const uint8_t f = flags_[p >> 5];
    return (f & ReadAll) || ((f & ReadSome) && inside(reads_, p));
  }
  void writeback_invalidate_d(uint32_t p) { flags_[p >> 5] &= uint8_t(~DDirty); }
  void invalidate_i(uint32_t p) {
    uint8_t& f = flags_[p >> 5];
    if (!(f & DDirty)) f &= uint8_t(~IStale);
  }
  // Whether fetching [p, p + size) through kseg0 needs a closer look: a line is unscanned or,
  // when `coherence` is set, dirty or stale.
  bool fetch_needs_look(uint32_t p, uint32_t size, bool coherence) const {
    return flagged(p, size, coherence ? (DDirty | IStale | Unscanned) : Unscanned);
  }
  // Clears the unscanned flag of the line holding p; whether it was set.
  bool take_unscanned(uint32_t p) {
    uint8_t& f = flags_[p >> 5];
    const bool was = f & Unscanned;
    f &= uint8_t(~Unscanned);
    return was;
  }
  // Every line unscanned again (after the simulator dropped its translated code).
  void unscan_all() {
    for (uint8_t& f : flags_) f |= Unscanned;
  }
  // Coherence flags that make fetching [p, p + size) wrong; the first offending line in *line.
  uint8_t fetch_fault(uint32_t p, uint32_t size, bool cached, uint32_t* line = nullptr) const {
    return flagged(p, size, cached ? (DDirty | IStale) : DDirty, line);
  }
  // Lowest physical address stored to in the stack region, or the region's end if none.
  uint32_t stack_low() const { return stack_low_; }
  uint32_t stack_end() const { return stack_.end; }

 private:
  // The `mask` flags of the first line of [p, p + size) that has any (its address in *line).
  uint8_t flagged(uint32_t p, uint32_t size, uint8_t mask, uint32_t* line = nullptr) const {
    for (uint32_t l = p >> 5, last = (p + size - 1) >> 5; l <= last; ++l) {
      if (flags_[l] & mask) {
        if (line) *line = l << 5;
        return flags_[l] & mask;
      }
    }
    return 0;
  }

  struct PhysRange {
    uint32_t begin, end;
  };
  static bool inside(const std::vector<PhysRange>& rs, uint32_t p) {
    for (const PhysRange& r : rs)
      if (p >= r.begin && p < r.end) return true;
    return false;
  }
  std::vector<PhysRange> to_physical(const std::vector<Range>& ranges) const;
  void mark(const std::vector<PhysRange>& rs, uint8_t all, uint8_t some);

  uint32_t ram_size_;
  std::vector<uint8_t> flags_;
  std::vector<PhysRange> writes_, reads_;
  PhysRange stack_{0, 0};
  uint32_t stack_low_ = 0;
};

}  // namespace boardsim
