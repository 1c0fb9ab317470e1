// Writes the fuzzer's seed corpus: real streams made by liblzma over varied data (random,
// text, repeated bytes, MIPS code from this build's own firmware objects when given), for a
// spread of lc/lp/pb, with and without an end marker. Usage: make_corpus OUTDIR [FILE...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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
  for (size_t i = 0; i < inputs.size(); ++i)
    for (const auto& p : props)
      for (bool marker : {false, true}) {
        if ((n++ % 3) && i > 1) continue;  // a spread, not the full product
        payload::Params params{p[0], p[1], p[2], 1u << 16, marker, 6};
        std::vector<uint8_t> s = payload::compress(inputs[i], params);
        std::ofstream(out / ("seed-" + std::to_string(n) + ".lzma"), std::ios::binary)
            .write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
      }
  return 0;
}
