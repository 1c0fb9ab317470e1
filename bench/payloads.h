// The three payloads the benchmarks measure, as LZMA streams with the image's properties
// (lc 1, lp 2, pb 2): the kernel-like one the build made (tests/support/kernel_like), a few
// MB of incompressible bytes, and highly repetitive bytes of a kernel's size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Payload {
  std::string name;             // column heading
  std::string image_dir;        // a ready image for the target boot; empty: build one
  std::vector<uint8_t> kernel;  // the decoded bytes
  std::vector<uint8_t> stream;  // header + coded data
};

// kernel_like_dir holds kernel.bin, payload.lzma and the image made from them.
std::vector<Payload> make_payloads(const std::string& kernel_like_dir);

}  // namespace bench
