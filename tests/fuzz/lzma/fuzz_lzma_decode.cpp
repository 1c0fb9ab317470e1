// libFuzzer target for lzma_decode, built with clang, AddressSanitizer and
// UndefinedBehaviorSanitizer. An input is a stream as the loader finds it: the 13-byte
// header, then the coded data. The properties byte (taken modulo 225, so every input
// decodes) and the low word of the size (capped, to keep runs fast) set up the decoding.
//
// The coded data, the output region and the workspace each end right at a page with no
// access, and the bytes before each are poisoned for ASan: the decoder may fail on any
// input, but a read outside its input or a write outside its output region faults.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "unpack/lzma_decode.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kMaxOutput = 1u << 20;
constexpr size_t kMaxWorkspace = 4 * size_t(lzma_workspace_words(8, 4));

// A fixed mapping whose last page has no access; buffers are placed to end right at it.
struct Guarded {
  uint8_t* base = nullptr;
  size_t room = 0;
  explicit Guarded(size_t max) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    room = (max + page - 1) / page * page;
    void* m = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    base = static_cast<uint8_t*>(m);
    mprotect(base + room, page, PROT_NONE);
  }
  // n bytes ending at the guard page; the room before them is poisoned.
  uint8_t* take(size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(base, room);
    uint8_t* p = base + room - n;
    ASAN_POISON_MEMORY_REGION(base, room - n);
    return p;
  }
};

Guarded& input() { static Guarded g(kMaxInput); return g; }
Guarded& output() { static Guarded g(kMaxOutput); return g; }
Guarded& workspace() { static Guarded g(kMaxWorkspace); return g; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13 || size - 13 > kMaxInput) return 0;
  const uint32_t props = data[0] % 225;
  const uint32_t lc = props % 9, lp = props % 45 / 9, pb = props / 45;
  uint32_t out_size = uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
                      uint32_t(data[8]) << 24;
  if (out_size > kMaxOutput) out_size %= kMaxOutput + 1;

  const size_t coded = size - 13;
  uint8_t* in = input().take(coded);
  std::memcpy(in, data + 13, coded);
  uint8_t* out = output().take(out_size);
  std::memset(out, 0xEE, out_size);
  const size_t words = lzma_workspace_words(lc, lp);
  auto* ws = reinterpret_cast<uint32_t*>(workspace().take(4 * words));

  lzma_decode(in, in + coded, out, out_size, lc, lp, pb, ws);
  return 0;
}
