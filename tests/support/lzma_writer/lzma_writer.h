// Test-side LZMA stream makers: a symbol-level writer and a liblzma wrapper.
//
// LzmaWriter encodes the symbols a test chooses (literals, matches, long and short repeats,
// the end marker) with the range coder and probability model of the LZMA format, for any
// lc (0..8), lp (0..4) and pb (0..4). It mirrors the decoder's model exactly, so it emits
// precisely the bits a correct decoder expects, and it knows the output that decoder will
// write. It also emits symbols no encoder would (a match as the first symbol, a distance
// beyond the output): those mark the writer "impossible" from that point on, and the
// decoder must fail there.
//
// The liblzma helpers make reference streams with liblzma's own LZMA1 encoder (lc + lp <= 4
// only, a liblzma limit) and decode .lzma files with liblzma for comparison.
//
// Host-only; used by unit tests, system tests, benchmarks and the fuzzer's seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lzma_test {

using Bytes = std::vector<uint8_t>;

// The properties byte lc + 9 lp + 45 pb.
constexpr uint8_t lzma_props(uint32_t lc, uint32_t lp, uint32_t pb) {
  return static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
}

// The 13-byte header: properties, dictionary size (LE32), uncompressed size (LE64).
Bytes lzma_header(uint8_t props, uint32_t dict_size, uint64_t size_field);

// The "unknown size" value of the header's size field.
constexpr uint64_t kUnknownSize = ~uint64_t{0};

// Small byte helpers for streams under test.
Bytes cut(std::span<const uint8_t> bytes, size_t keep);               // first `keep` bytes
Bytes appended(std::span<const uint8_t> bytes, std::span<const uint8_t> extra);
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class LzmaWriter {
 public:
  static constexpr uint32_t kMinMatch = 2;
  static constexpr uint32_t kMaxMatch = 273;

  explicit LzmaWriter(uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2);

  // A literal: plain, or matched against the byte at rep0 after a match or repeat, as the
  // state requires (the writer decides, like the decoder).
  void literal(uint8_t byte);
  void literals(std::span<const uint8_t> bytes);
  void literals(std::string_view text) {
    literals(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // A simple match: `distance` 1 names the byte just written (rep0 = distance), length
  // 2..273. A distance beyond the bytes written makes the writer impossible.
  void match(uint32_t distance, uint32_t length);
  // A long repeat with rep0..rep3 (which = 0..3), length 2..273.
  void rep(unsigned which, uint32_t length);
  // A short repeat: one byte at rep0. At the first byte: impossible.
  void short_rep();
  // The end marker: a simple match with distance 2^32 (coded 0xFFFFFFFF); any length code
  // 0..271 (the decoder ignores it).
  void end_marker(uint32_t length_code = 0);

  // Flushes the range coder (once; no symbols after it) and returns the coded data, i.e.
  // everything that follows the 13-byte header.
  const Bytes& coded();
  // Header + coded data, with the given header size field and dictionary size.
  Bytes stream(uint64_t size_field, uint32_t dict_size = 1u << 23);
  Bytes stream() { return stream(output().size()); }  // exact size in the header

  // What a correct decoder writes for the symbols so far (up to an impossible one).
  const Bytes& output() const { return out_; }
  uint32_t pos() const { return static_cast<uint32_t>(out_.size()); }
  // True once a symbol was emitted that a decoder must refuse.
  bool impossible() const { return impossible_; }
  uint8_t props() const { return lzma_props(lc_, lp_, pb_); }
  uint32_t lc() const { return lc_; }
  uint32_t lp() const { return lp_; }
  uint32_t pb() const { return pb_; }

  // Coded bytes a decoder has read once it has decoded every symbol so far: its five start
  // bytes plus one per normalisation. Valid at any point, before or after coded().
  size_t decoder_bytes_read() const;
  // True when the decoder's range is below 2^24 after the symbols so far, i.e. its final
  // check needs one more coded byte to exist (it does not read it).
  bool final_check_needs_byte() const { return (flushed_ ? range_at_end_ : range_) < (1u << 24); }

 private:
  void bit(uint32_t index, unsigned value);
  void tree(uint32_t base, unsigned bits, uint32_t value);          // MSB first
  void reverse_tree(uint32_t base, unsigned bits, uint32_t value);  // LSB first
  void direct_bits(uint32_t value, unsigned bits);
  void length(uint32_t coder, uint32_t len_code, uint32_t pos_state);
  void distance(uint32_t dist_code, uint32_t len_code);
  void copy(uint32_t length);
  void normalize();
  void shift_low();
  uint32_t pos_state() const { return pos() & ((1u << pb_) - 1); }

  uint32_t lc_, lp_, pb_;
  std::vector<uint16_t> probs_;  // same layout as the decoder's workspace
  uint32_t state_ = 0;
  uint32_t rep_[4] = {1, 1, 1, 1};
  Bytes out_;
  bool impossible_ = false;

  // Range encoder.
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  size_t shifts_ = 0;  // normalisation shifts so far: the decoder takes one byte for each
  uint32_t range_at_end_ = 0;  // range before the flush
  Bytes coded_;
  bool flushed_ = false;
};

// A mixed stream of symbols for model coverage: literals (plain and matched), matches with
// short and long distances (direct bits included once the output is large), all four long
// repeats and short repeats, chosen by a seeded generator. Every symbol is possible.
void emit_mixed_symbols(LzmaWriter& writer, uint32_t seed, size_t symbols);

// --- liblzma ---

struct LiblzmaOptions {
  uint32_t lc = 3, lp = 0, pb = 2;  // lc + lp <= 4 (liblzma's limit)
  uint32_t dict_size = 1u << 20;
  bool end_marker = false;
  uint32_t preset = 6;
};

// A full .lzma stream made by liblzma's LZMA1 encoder: header with the exact input size in
// its size field (also when an end marker follows).
Bytes liblzma_compress(std::span<const uint8_t> data, const LiblzmaOptions& options);

struct LiblzmaResult {
  bool ok = false;  // liblzma reached the stream's end without error
  Bytes output;     // what it produced, also before an error
};
// Decodes a .lzma stream (13-byte header) with liblzma's own decoder.
LiblzmaResult liblzma_decompress(std::span<const uint8_t> stream);

}  // namespace lzma_test
