// Side-by-side host timing (see host_speed.h). Every decoder's output is checked once
// against the payload's input before anything is timed. Each timed iteration is one whole
// decoding: ours fills its workspace and decodes; liblzma initialises its .lzma decoder on
// a stream kept across iterations (so its dictionary is allocated once, in its favour) and
// decodes with one lzma_code call.
#include "bench/host_speed.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "unpack/lzma_decode.h"

namespace bench {

namespace {

constexpr uint32_t kHeader = 13;

struct Ours {
  const Payload& p;
  std::vector<uint32_t> workspace;
  uint32_t lc, lp, pb;
  explicit Ours(const Payload& payload) : p(payload) {
    const uint32_t props = p.stream.at(0);
    lc = props % 9, lp = props % 45 / 9, pb = props / 45;
    workspace.resize(lzma_workspace_words(lc, lp));
  }
  bool decode(std::vector<uint8_t>& out) {
    return lzma_decode(p.stream.data() + kHeader, p.stream.data() + p.stream.size(), out.data(),
                       uint32_t(out.size()), lc, lp, pb, workspace.data());
  }
};

struct Liblzma {
  const Payload& p;
  lzma_stream strm = LZMA_STREAM_INIT;
  explicit Liblzma(const Payload& payload) : p(payload) {}
  ~Liblzma() { lzma_end(&strm); }
  bool decode(std::vector<uint8_t>& out) {
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return false;
    strm.next_in = p.stream.data();
    strm.avail_in = p.stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    return lzma_code(&strm, LZMA_FINISH) == LZMA_STREAM_END && strm.avail_out == 0;
  }
};

template <class Decoder>
void run(benchmark::State& state, Decoder* d, std::vector<uint8_t>* out) {
  for (auto _ : state) {
    const bool ok = d->decode(*out);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out->size()));
}

// Keeps the console output and collects each benchmark's median real time.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
};

}  // namespace

std::vector<HostSpeed> measure_host(const std::vector<Payload>& payloads, int argc, char** argv) {
  std::vector<std::unique_ptr<Ours>> ours;
  std::vector<std::unique_ptr<Liblzma>> ref;
  std::vector<std::vector<uint8_t>> outs;
  outs.reserve(payloads.size());
  for (const Payload& p : payloads) {
    ours.push_back(std::make_unique<Ours>(p));
    ref.push_back(std::make_unique<Liblzma>(p));
    outs.emplace_back(p.kernel.size());
    if (!ours.back()->decode(outs.back()) || outs.back() != p.kernel)
      throw std::runtime_error("the host build of lzma_decode got " + p.name + " wrong");
    std::fill(outs.back().begin(), outs.back().end(), 0);
    if (!ref.back()->decode(outs.back()) || outs.back() != p.kernel)
      throw std::runtime_error("liblzma got " + p.name + " wrong");
  }
  for (size_t i = 0; i < payloads.size(); ++i) {
    for (auto* b : {benchmark::RegisterBenchmark(("ours/" + payloads[i].name).c_str(), run<Ours>, ours[i].get(), &outs[i]),
                    benchmark::RegisterBenchmark(("liblzma/" + payloads[i].name).c_str(), run<Liblzma>, ref[i].get(), &outs[i])})
      b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(7)->ReportAggregatesOnly(true);
  }
  // Interleave the repetitions of all benchmarks unless the caller says otherwise, so that a
  // change of machine speed during the run touches both decoders alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::ClearRegisteredBenchmarks();

  std::vector<HostSpeed> speeds;
  for (const Payload& p : payloads) {
    const double mb = double(p.kernel.size()) / 1e6;
    HostSpeed s;
    s.ours_mb_s = mb / (collector.median_ms.at("ours/" + p.name) / 1e3);
    s.liblzma_mb_s = mb / (collector.median_ms.at("liblzma/" + p.name) / 1e3);
    speeds.push_back(s);
  }
  return speeds;
}

}  // namespace bench
