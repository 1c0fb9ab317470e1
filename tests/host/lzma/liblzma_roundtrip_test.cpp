// lzma_decode against liblzma's encoder: every lc/lp/pb that liblzma accepts, sizes from
// empty to beyond 64 KiB, random bytes, text and real big-endian MIPS code, with and
// without end marker, exact size in the header. All buffers sit against guard pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "guarded_run.h"
#include "lzma_writer/lzma_writer.h"

namespace lzma_test {
namespace {

enum class Data { Random, Text, MipsCode };

const char* name(Data d) {
  switch (d) {
    case Data::Random: return "random";
    case Data::Text: return "text";
    case Data::MipsCode: return "mips";
  }
  return "?";
}

const Bytes& mips_libc() {
  static const Bytes bytes = [] {
    std::ifstream f(MIPS_LIBC, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

Bytes make_data(Data kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  switch (kind) {
    case Data::Random:
      for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(rng()));
      break;
    case Data::Text: {
      static const char* const words[] = {"the", "kernel", "loader", "decodes", "a",
                                          "stream", "into", "memory", "and", "starts",
                                          "it", "with", "four", "argument", "words"};
      while (b.size() < n) {
        const std::string w = words[rng() % std::size(words)];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 9 == 0 ? '\n' : ' ');
      }
      b.resize(n);
      break;
    }
    case Data::MipsCode: {
      const Bytes& lib = mips_libc();
      const size_t start = 0x20000 + seed * 4096;  // inside .text, past the ELF tables
      if (lib.size() < start + n) throw std::runtime_error("MIPS library too short");
      b.assign(lib.begin() + static_cast<std::ptrdiff_t>(start),
               lib.begin() + static_cast<std::ptrdiff_t>(start + n));
      break;
    }
  }
  return b;
}

struct RoundTrip {
  uint32_t lc, lp, pb;
  size_t size;
  Data data;
  bool end_marker;
};

// One stream per (lc, lp, pb); sizes, kinds of data and the end marker rotate so that every
// combination of the three turns up within the first 24 property sets.
std::vector<RoundTrip> property_cases() {
  const size_t sizes[] = {0, 1, 300, 70000};
  const Data kinds[] = {Data::Random, Data::Text, Data::MipsCode};
  std::vector<RoundTrip> cases;
  size_t i = 0;
  for (uint32_t pb = 0; pb <= 4; ++pb)
    for (uint32_t lc = 0; lc <= 4; ++lc)
      for (uint32_t lp = 0; lc + lp <= 4; ++lp, ++i)
        cases.push_back({lc, lp, pb, sizes[i % 4], kinds[i / 4 % 3], i / 12 % 2 == 1});
  return cases;
}

class LiblzmaRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(LiblzmaRoundTrip, DecodesToTheEncodersInput) {
  const RoundTrip& c = GetParam();
  const Bytes data = make_data(c.data, c.size, c.lc * 25 + c.lp * 5 + c.pb);
  const Bytes stream = liblzma_compress(
      data, {.lc = c.lc, .lp = c.lp, .pb = c.pb, .dict_size = 1u << 16,
             .end_marker = c.end_marker});
  const DecodeRun run = decode_stream_guarded(stream);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, data);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProperty, LiblzmaRoundTrip, testing::ValuesIn(property_cases()),
    [](const testing::TestParamInfo<RoundTrip>& i) {
      const RoundTrip& c = i.param;
      return "lc" + std::to_string(c.lc) + "_lp" + std::to_string(c.lp) + "_pb" +
             std::to_string(c.pb) + "_" + std::to_string(c.size) + "_" + name(c.data) +
             (c.end_marker ? "_eopm" : "");
    });

// The payload's own properties (lc 1, lp 2, pb 2, 8 MiB dictionary) on a larger piece of
// MIPS code: long matches, large distances (direct bits), all four repeats.
TEST(LiblzmaImageLike, HalfAMegabyteOfMipsCode) {
  const Bytes data = make_data(Data::MipsCode, 512 * 1024, 0);
  for (bool eopm : {false, true}) {
    const Bytes stream = liblzma_compress(
        data, {.lc = 1, .lp = 2, .pb = 2, .dict_size = 1u << 23, .end_marker = eopm});
    const DecodeRun run = decode_stream_guarded(stream);
    EXPECT_TRUE(run.ok) << "end marker " << eopm;
    EXPECT_TRUE(run.out == data) << "end marker " << eopm;
  }
}

// Bytes behind the end marker, or beyond what output_size bytes need, lie on an
// inaccessible page inside the input limit: reading one would fault.
TEST(LiblzmaTrailingData, IsNeverRead) {
  const Bytes data = make_data(Data::Text, 5000, 7);
  const Bytes garbage(64, 0x3C);
  for (bool eopm : {false, true}) {
    const Bytes stream = liblzma_compress(data, {.end_marker = eopm});
    const Bytes coded(stream.begin() + 13, stream.end());
    const DecodeRun run = decode_guarded(
        appended(coded, garbage),
        {.out_size = static_cast<uint32_t>(data.size()), .readable = coded.size()});
    EXPECT_TRUE(run.ok) << "end marker " << eopm;
    EXPECT_EQ(run.out, data) << "end marker " << eopm;
  }
}

// The first coded byte is never looked at.
TEST(LiblzmaFirstCodedByte, AnyValueGivesTheSameResult) {
  const Bytes data = make_data(Data::MipsCode, 3000, 3);
  Bytes stream = liblzma_compress(data, {.lc = 0, .lp = 2, .pb = 2});
  for (int first : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
    stream[13] = static_cast<uint8_t>(first);
    const DecodeRun run = decode_stream_guarded(stream);
    EXPECT_TRUE(run.ok) << first;
    EXPECT_EQ(run.out, data) << first;
  }
}

}  // namespace
}  // namespace lzma_test
