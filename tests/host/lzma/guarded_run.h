// Runs lzma_decode with every buffer against inaccessible pages, for the decoder tests.
//
// GuardedBytes maps n bytes so that an inaccessible page lies right before its first byte
// and right after its last: a read or write outside faults and ends the test. It can also
// make only a prefix readable, so that a read beyond the bytes a decoding may take faults
// while the decoder's limit still lies further on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzma_writer/lzma_writer.h"

namespace lzma_test {

class GuardedBytes {
 public:
  // `bytes` copied in; only the first `readable` of them (all by default) stay accessible.
  explicit GuardedBytes(std::span<const uint8_t> bytes, size_t readable = SIZE_MAX);
  GuardedBytes(size_t n, uint8_t fill);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t* end() const { return data_ + size_; }
  std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }  // readable only

 private:
  void map(size_t n, size_t readable);
  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The output region's fill before a decoding, so that untouched bytes can be told apart.
constexpr uint8_t kUntouched = 0xA5;

struct DecodeRun {
  bool ok = false;
  std::vector<uint8_t> out;  // the whole output region after the run (out_size bytes)
  std::vector<uint32_t> workspace;  // the probability words after the run, when asked for
  // The first `n` bytes of out, and whether the rest still holds kUntouched.
  std::vector<uint8_t> written(size_t n) const { return {out.begin(), out.begin() + n}; }
  bool untouched_from(size_t n) const;
};

struct DecodeParams {
  uint32_t out_size = 0;
  uint32_t lc = 3, lp = 0, pb = 2;
  size_t readable = SIZE_MAX;  // coded bytes the decoder may read; the limit is the end
  bool keep_workspace = false;
};

// Decodes coded data (no header) into a guarded output of out_size bytes filled with
// kUntouched, with an exactly sized guarded workspace.
DecodeRun decode_guarded(std::span<const uint8_t> coded, const DecodeParams& p);

// Splits a full .lzma stream: lc/lp/pb from its properties byte, out_size from the low 32
// bits of the size field, then decodes the coded data guarded.
DecodeRun decode_stream_guarded(std::span<const uint8_t> stream);

// Decodes what the writer made, with its lc/lp/pb and out_size = its output's length.
DecodeRun decode_writer(LzmaWriter& w, size_t readable = SIZE_MAX);

}  // namespace lzma_test
