// The decoder's speed on the host: the loader's own decoder source built for the host
// (lzma_host_fast, -O2) against liblzma's .lzma decoder, buffer to buffer, on the same
// streams, with Google Benchmark. Both run in one process, their repetitions interleaved.
#pragma once
#include <vector>

#include "bench/payloads.h"

namespace bench {

struct HostSpeed {
  double ours_mb_s = 0;     // output MB (10^6 bytes) per second, median of the repetitions
  double liblzma_mb_s = 0;
};

// One entry per payload, in order. argc/argv go to Google Benchmark (its --benchmark_* flags).
std::vector<HostSpeed> measure_host(const std::vector<Payload>& payloads, int argc, char** argv);

}  // namespace bench
