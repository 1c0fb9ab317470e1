// The xz project's .lzma test vectors, with the outcome the loader's rules give for each.
//
// The loader takes output_size from the low 32 bits of the header's size field, stops after
// that many bytes or at an end marker, and trusts nothing else of the header. A size field
// above the room below the loader (MAX_KERNEL_SIZE, 24,772,608 bytes; the all-ones "unknown
// size" is one) is refused by the main routine's run-time guard before any decoding, so for
// those files the expected outcome is "refused" and the decoder is not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "boot/memory_map.h"
#include "guarded_run.h"
#include "lzma_writer/lzma_writer.h"

namespace lzma_test {
namespace {

enum class Outcome { Success, DataError, RefusedByGuard };

struct Vector {
  const char* file;
  Outcome outcome;
  const char* written;  // the bytes in the output region afterwards (success or failure)
};

const char* const kHello = "Hello\nWorld!\n";

const Vector kVectors[] = {
    {"good-known_size-with_eopm.lzma", Outcome::Success, kHello},
    {"good-known_size-without_eopm.lzma", Outcome::Success, kHello},
    {"good-unknown_size-with_eopm.lzma", Outcome::RefusedByGuard, ""},
    {"bad-unknown_size-without_eopm.lzma", Outcome::RefusedByGuard, ""},
    // Size 14: the end marker after 13 bytes ends the decoding early, which is fine.
    {"bad-too_big_size-with_eopm.lzma", Outcome::Success, kHello},
    // Sizes 12, 3 and 9: decoding stops at output_size and never looks further, also in
    // the middle of a match (the third holds "Hello\nYellow\nWorld!\n").
    {"bad-too_small_size-without_eopm-1.lzma", Outcome::Success, "Hello\nWorld!"},
    {"bad-too_small_size-without_eopm-2.lzma", Outcome::Success, "Hel"},
    {"bad-too_small_size-without_eopm-3.lzma", Outcome::Success, "Hello\nYel"},
};

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class XzVectors : public testing::TestWithParam<Vector> {};

TEST_P(XzVectors, OutcomeUnderTheLoadersRules) {
  const Vector& v = GetParam();
  const Bytes stream = read_file(std::string(XZ_VECTORS_DIR) + "/" + v.file);
  ASSERT_GE(stream.size(), 13u);
  uint64_t size_field = 0;
  for (int i = 0; i < 8; ++i) size_field |= uint64_t{stream[5 + i]} << (8 * i);

  if (size_field > MAX_KERNEL_SIZE) {
    EXPECT_EQ(v.outcome, Outcome::RefusedByGuard) << "size field " << size_field;
    return;
  }
  ASSERT_NE(v.outcome, Outcome::RefusedByGuard);
  const DecodeRun run = decode_stream_guarded(stream);
  EXPECT_EQ(run.ok, v.outcome == Outcome::Success);
  const Bytes expected = to_bytes(v.written);
  EXPECT_EQ(run.written(expected.size()), expected);
  EXPECT_TRUE(run.untouched_from(expected.size()));

  // Where liblzma accepts the file, its decoding is ours. Told nothing of the size, it
  // decodes the whole content, which begins with our bytes.
  const LiblzmaResult ref = liblzma_decompress(stream);
  if (ref.ok) {
    EXPECT_EQ(ref.output, expected);
  }
  Bytes unsized = stream;
  std::fill(unsized.begin() + 5, unsized.begin() + 13, 0xFF);
  const LiblzmaResult whole = liblzma_decompress(unsized);
  ASSERT_GE(whole.output.size(), expected.size());
  EXPECT_EQ(cut(whole.output, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, XzVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.size() - 5);
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace lzma_test
