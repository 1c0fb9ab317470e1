// libFuzzer target for lzma_decode, built with clang, AddressSanitizer and
// UndefinedBehaviorSanitizer. An input is a stream as the loader finds it: the 13-byte
// header, then the coded data. The properties byte (taken modulo 225, so every input
// decodes) and the low word of the size (capped, to keep runs fast) set up the decoding.
//
// The coded data, the output region and the workspace each end right at a page with no
// access, and the bytes before each are poisoned for ASan: the decoder may fail on any
// input, but a read outside its input or a write outside its output region faults.
//
// Beyond memory safety, each input is decoded twice, with the output region and the
// workspace filled differently before each run. Both runs must agree on the outcome, and
// their outputs may differ only in a tail that each run left as it was filled: a decoder
// that reads an output byte it has not written yet, or a probability it has not set,
// shows up as outputs that depend on the fill. Where liblzma can decode the stream
// (lc + lp <= 4) and does, the decoder must succeed too, with the same bytes.
#include <lzma.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "lzma_fuzzer: %s\n", what);
  abort();
}

// One decoding with the output region and every byte of the workspace set to `fill` first.
bool decode(const uint8_t* coded, size_t n, uint32_t out_size, uint32_t lc, uint32_t lp, uint32_t pb,
            uint8_t fill, std::vector<uint8_t>& result) {
  uint8_t* in = input().take(n);
  std::memcpy(in, coded, n);
  uint8_t* out = output().take(out_size);
  std::memset(out, fill, out_size);
  const size_t words = lzma_workspace_words(lc, lp);
  auto* ws = reinterpret_cast<uint32_t*>(workspace().take(4 * words));
  std::memset(ws, fill, 4 * words);
  const bool ok = lzma_decode(in, in + n, out, out_size, lc, lp, pb, ws);
  result.assign(out, out + out_size);
  return ok;
}

// liblzma's verdict on the same coded data, with a header that states the size decoded
// here and a dictionary that holds all of it (the loader's window is the whole output).
bool liblzma_decode(const uint8_t* coded, size_t n, uint32_t out_size, uint8_t props,
                    std::vector<uint8_t>& result) {
  std::vector<uint8_t> stream(13 + n);
  stream[0] = props;
  const uint32_t dict = out_size < 4096 ? 4096 : out_size;
  for (int i = 0; i < 4; ++i) stream[1 + i] = uint8_t(dict >> (8 * i));
  for (int i = 0; i < 4; ++i) stream[5 + i] = uint8_t(out_size >> (8 * i));
  std::memcpy(stream.data() + 13, coded, n);

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) fail("lzma_alone_decoder");
  result.assign(size_t(out_size) + 1, 0);
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  strm.next_out = result.data();
  strm.avail_out = result.size();
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  result.resize(result.size() - strm.avail_out);
  lzma_end(&strm);
  return r == LZMA_STREAM_END;
}

// The bytes from `from` on are all `fill`. Plain loops, kept out of the coverage
// instrumentation: they run over up to a megabyte per input and steer nothing.
__attribute__((no_sanitize("coverage"))) bool all_fill(const std::vector<uint8_t>& v, size_t from,
                                                       uint8_t fill) {
  for (size_t i = from; i < v.size(); ++i)
    if (v[i] != fill) return false;
  return true;
}
__attribute__((no_sanitize("coverage"))) size_t common_prefix(const std::vector<uint8_t>& a,
                                                              const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13 || size - 13 > kMaxInput) return 0;
  const uint32_t props = data[0] % 225;
  const uint32_t lc = props % 9, lp = props % 45 / 9, pb = props / 45;
  uint32_t out_size = uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
                      uint32_t(data[8]) << 24;
  if (out_size > kMaxOutput) out_size %= kMaxOutput + 1;
  const uint8_t* coded = data + 13;
  const size_t n = size - 13;

  constexpr uint8_t kFillA = 0xEE, kFillB = 0x11;
  std::vector<uint8_t> a, b;
  const bool ok = decode(coded, n, out_size, lc, lp, pb, kFillA, a);
  if (decode(coded, n, out_size, lc, lp, pb, kFillB, b) != ok)
    fail("the outcome depends on the memory's old contents");
  const size_t written = common_prefix(a, b);  // the rest must be each run's fill
  if (!all_fill(a, written, kFillA) || !all_fill(b, written, kFillB))
    fail("the output depends on the memory's old contents");

  // liblzma is the stricter decoder (it also wants a first coded byte of 0 and its own
  // end conditions met), so a stream it decodes whole must decode here, to the same bytes.
  if (lc + lp <= 4) {
    std::vector<uint8_t> ref;
    if (liblzma_decode(coded, n, out_size, uint8_t(props), ref)) {
      if (!ok) fail("liblzma decodes a stream that the decoder refuses");
      if (ref.size() > out_size) fail("liblzma decodes more bytes than the header states");
      if (!ref.empty() && std::memcmp(ref.data(), a.data(), ref.size()) != 0)
        fail("liblzma decodes the stream into other bytes");
      if (ref.size() != written) fail("liblzma ends the stream at another byte");
    }
  }
  return 0;
}
