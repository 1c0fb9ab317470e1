// Makes the benchmarks' payloads (see payloads.h). The generated ones are seeded, so every
// run measures the same streams.
#include "bench/payloads.h"

#include <stdexcept>

#include "tests/support/images/images.h"
#include "tools/payload.h"

namespace bench {

namespace {

constexpr size_t kKernelSize = 15563109;         // a real router kernel's size
constexpr size_t kIncompressibleSize = 4u << 20;  // enough for a steady figure

// xorshift32: bytes that no LZMA encoder can shorten.
std::vector<uint8_t> incompressible(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  return v;
}

// One 4 KiB block of mixed bytes over and over: after the first block the stream is
// nothing but longest matches at one distance.
std::vector<uint8_t> repetitive(size_t n) {
  std::vector<uint8_t> block = incompressible(4096);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = block[i % block.size()];
  return v;
}

}  // namespace

std::vector<Payload> make_payloads(const std::string& kernel_like_dir) {
  std::vector<Payload> p;
  Payload k{"kernel-like", kernel_like_dir, images::read_file(kernel_like_dir + "/kernel.bin"),
            images::read_file(kernel_like_dir + "/payload.lzma")};
  if (k.kernel.size() != kKernelSize) throw std::runtime_error("kernel-like payload has the wrong size");
  p.push_back(std::move(k));
  for (auto [name, bytes] : {std::pair{"incompressible", incompressible(kIncompressibleSize)},
                             std::pair{"repetitive", repetitive(kKernelSize)}}) {
    Payload q{name, "", std::move(bytes), {}};
    q.stream = payload::compress(q.kernel, {});
    p.push_back(std::move(q));
  }
  return p;
}

}  // namespace bench
