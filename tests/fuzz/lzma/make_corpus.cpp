// Writes the fuzzer's seed corpus: real streams made by liblzma over varied data (random,
// text, repeated bytes, MIPS code from this build's own firmware objects when given), for a
// spread of lc/lp/pb, with and without an end marker; and streams of the test-side symbol
// writer for what liblzma cannot make or rarely makes: lc + lp above 4 up to lc 8 / lp 4,
// every kind of match and repeat in quantity, long distances, end markers before the
// stated size, and symbols a decoder must refuse. Usage: make_corpus OUTDIR [FILE...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lzma_writer/lzma_writer.h"
#include "tools/payload.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::filesystem::path out(argv[1]);
  std::filesystem::create_directories(out);
  std::vector<std::vector<uint8_t>> inputs;
  std::mt19937 rng(7);
  std::vector<uint8_t> random(3000), text, zeros(5000, 0);
  for (auto& b : random) b = uint8_t(rng());
  const std::string line = "the loader decodes the kernel straight into RAM at 0x80060000\n";
  for (int i = 0; i < 40; ++i) text.insert(text.end(), line.begin(), line.end());
  inputs = {random, text, zeros, {}, {0x41}};
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    if (bytes.size() > 8192) bytes.resize(8192);
    inputs.push_back(bytes);
  }
  const uint32_t props[][3] = {{3, 0, 2}, {1, 2, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 0}, {2, 2, 1}};
  int n = 0;
  auto save = [&](const std::string& name, const std::vector<uint8_t>& s) {
    std::ofstream(out / (name + ".lzma"), std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
  };
  for (size_t i = 0; i < inputs.size(); ++i)
    for (const auto& p : props)
      for (bool marker : {false, true}) {
        if ((n++ % 3) && i > 1) continue;  // a spread, not the full product
        payload::Params params{p[0], p[1], p[2], 1u << 16, marker, 6};
        save("seed-" + std::to_string(n), payload::compress(inputs[i], params));
      }

  // Symbol-writer streams: mixed symbols for many lc/lp/pb, short and long (long ones reach
  // distances that take direct bits), exact size, or an end marker with a larger size.
  const uint32_t writer_props[][3] = {{8, 4, 4}, {8, 0, 0}, {0, 4, 4}, {4, 4, 2}, {5, 2, 3}, {3, 0, 2}, {0, 0, 0}};
  uint32_t seed = 1;
  for (const auto& p : writer_props)
    for (size_t symbols : {40u, 400u, 3000u}) {
      lzma_test::LzmaWriter w(p[0], p[1], p[2]);
      lzma_test::emit_mixed_symbols(w, seed++, symbols);
      const bool marker = symbols == 400;
      if (marker) w.end_marker();
      const uint64_t size = marker ? w.output().size() + 100 : w.output().size();
      save("writer-" + std::to_string(seed) + "-lc" + std::to_string(p[0]) + "-lp" + std::to_string(p[1]) +
               "-pb" + std::to_string(p[2]),
           w.stream(size));
    }
  // Symbols a decoder must refuse, after a valid start: a distance one beyond the output,
  // a short repeat at the first byte, a long repeat as the first symbol.
  {
    lzma_test::LzmaWriter w(8, 4, 4);
    lzma_test::emit_mixed_symbols(w, 99, 60);
    w.match(w.pos() + 1, 5);
    save("writer-far-distance", w.stream(w.pos() + 5));
  }
  {
    lzma_test::LzmaWriter w(3, 0, 2);
    w.short_rep();
    save("writer-short-rep-first", w.stream(1));
  }
  {
    lzma_test::LzmaWriter w(0, 4, 4);
    w.rep(2, 10);
    save("writer-rep-first", w.stream(10));
  }
  return 0;
}
