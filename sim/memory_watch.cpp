// Building the per-line tables of MemoryWatch from the allowed ranges.
#include "sim/memory_watch.h"

#include <algorithm>

namespace boardsim {

// Every line starts with all accesses allowed, so a check stays off until its allow function is
// called. 64 MiB of RAM takes 2 MiB of flags.
MemoryWatch::MemoryWatch(uint32_t ram_size)
    : ram_size_(ram_size), flags_(ram_size / 32, WriteAll | ReadAll | Unscanned) {}

std::vector<MemoryWatch::PhysRange> MemoryWatch::to_physical(const std::vector<Range>& ranges) const {
  std::vector<PhysRange> out;
  for (const Range& r : ranges) {
    if (r.end <= r.begin || !mips::is_unmapped_segment(r.begin)) continue;
    const uint32_t b = mips::physical(r.begin);
    if (b >= ram_size_) continue;
    // The sum is 64-bit so it cannot wrap before it is cut to the RAM size. Each range kept is
    // non-empty, which the end - 1 in mark() relies on.
    const uint32_t e = uint32_t(std::min<uint64_t>(uint64_t(b) + (r.end - r.begin), ram_size_));
    out.push_back({b, e});
  }
  return out;
}

void MemoryWatch::mark(const std::vector<PhysRange>& rs, uint8_t all, uint8_t some) {
  for (uint8_t& f : flags_) f &= uint8_t(~(all | some));
  for (const PhysRange& r : rs) {
    for (uint32_t l = r.begin >> 5, last = (r.end - 1) >> 5; l <= last; ++l) {
      const bool whole = (l << 5) >= r.begin && (l << 5) + 32 <= r.end;
      flags_[l] |= whole ? all : some;
    }
  }
  // A line covered whole by one range needs no range scan, even if another touches it.
  for (uint8_t& f : flags_)
    if (f & all) f &= uint8_t(~some);
}

void MemoryWatch::allow_writes(const std::vector<Range>& ranges) {
  // A non-empty list whose ranges all fall outside RAM does not return here: it makes every store
  // stray.
  if (ranges.empty()) return;
  writes_ = to_physical(ranges);
  mark(writes_, WriteAll, WriteSome);
}

void MemoryWatch::allow_reads(const std::vector<Range>& ranges) {
  if (ranges.empty()) return;
  reads_ = to_physical(ranges);
  mark(reads_, ReadAll, ReadSome);
}

void MemoryWatch::watch_stack(Range stack) {
  const std::vector<PhysRange> p = to_physical({stack});
  if (p.empty()) return;
  stack_ = p.front();
  // Starting at the end makes the depth 0 until a store lands.
  stack_low_ = stack_.end;
  for (uint32_t l = stack_.begin >> 5, last = (stack_.end - 1) >> 5; l <= last; ++l) flags_[l] |= Stack;
}

}  // namespace boardsim
