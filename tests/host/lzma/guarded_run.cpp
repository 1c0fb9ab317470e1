// Guarded buffers and the guarded decoding runs of the decoder tests (see guarded_run.h).
#include "guarded_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "unpack/lzma_decode.h"

namespace lzma_test {
namespace {

// Places each decoder buffer so that its accessible bytes end exactly where an inaccessible page
// begins, then runs lzma_decode on them. map reserves pages that are still writable, the
// constructors fill them, and only then does protect close the guards. decode_stream_guarded and
// decode_writer just work out parameters for decode_guarded, which copies the results out before
// its buffers are unmapped.
size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void protect(uint8_t* from, uint8_t* to) {
  if (to > from && mprotect(from, static_cast<size_t>(to - from), PROT_NONE) != 0)
    throw std::runtime_error("mprotect");
}
size_t round_up(size_t n, size_t page) { return (n + page - 1) / page * page; }

}  // namespace

// Layout: [guard][readable pages, the readable prefix ending at their end]
//         [inaccessible pages holding the rest][guard]
void GuardedBytes::map(size_t n, size_t readable) {
  const size_t page = page_size();
  readable = std::min(readable, n);
  const size_t front = round_up(readable, page);
  // The added page is the rear guard, present even when n is 0 or everything is readable.
  const size_t back = round_up(n - readable, page) + page;
  mapped_ = page + front + back;
  void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("mmap");
  base_ = static_cast<uint8_t*>(m);
  // With 4096-byte pages, n 5000 and readable 100, front is 4096 and data_ is base_ + 8092, so
  // byte 100 is the first on the next page.
  data_ = base_ + page + front - readable;
  size_ = n;
}

GuardedBytes::GuardedBytes(std::span<const uint8_t> bytes, size_t readable) {
  readable = std::min(readable, bytes.size());
  map(bytes.size(), readable);
  // Must precede protect: the bytes past readable are copied too, and their pages are about to
  // lose write access.
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  protect(base_, base_ + page_size());
  protect(data_ + readable, base_ + mapped_);  // page aligned by construction
}

GuardedBytes::GuardedBytes(size_t n, uint8_t fill) {
  map(n, n);
  std::memset(data_, fill, n);
  protect(base_, base_ + page_size());
  protect(data_ + n, base_ + mapped_);
}

GuardedBytes::~GuardedBytes() { munmap(base_, mapped_); }

// n may equal out.size(), which gives true, but must not exceed it.
bool DecodeRun::untouched_from(size_t n) const {
  return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                     [](uint8_t b) { return b == kUntouched; });
}

DecodeRun decode_guarded(std::span<const uint8_t> coded, const DecodeParams& p) {
  GuardedBytes in(coded, p.readable);
  GuardedBytes out(p.out_size, kUntouched);
  // A multiple of four bytes ending on a page boundary keeps data() aligned for the uint32_t cast.
  GuardedBytes ws(lzma_workspace_words(p.lc, p.lp) * sizeof(uint32_t), 0x5A);
  DecodeRun run;
  run.ok = lzma_decode(in.data(), in.end(), out.data(), p.out_size, p.lc, p.lp, p.pb,
                       reinterpret_cast<uint32_t*>(ws.data()));
  run.out = out.bytes();
  if (p.keep_workspace) {
    const auto* w = reinterpret_cast<const uint32_t*>(ws.data());
    run.workspace.assign(w, w + lzma_workspace_words(p.lc, p.lp));
  }
  return run;
}

DecodeRun decode_stream_guarded(std::span<const uint8_t> stream) {
  if (stream.size() < 13) throw std::invalid_argument("shorter than the header");
  DecodeParams p;
  const uint32_t props = stream[0];
  // The byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0, pb 2.
  p.lc = props % 9;
  p.lp = props / 9 % 5;
  p.pb = props / 45;
  p.out_size = static_cast<uint32_t>(stream[5] | stream[6] << 8 | stream[7] << 16 |
                                     static_cast<uint32_t>(stream[8]) << 24);
  return decode_guarded(stream.subspan(13), p);
}

DecodeRun decode_writer(LzmaWriter& w, size_t readable) {
  return decode_guarded(w.coded(), {.out_size = w.pos(), .lc = w.lc(), .lp = w.lp(),
                                    .pb = w.pb(), .readable = readable});
}

}  // namespace lzma_test
