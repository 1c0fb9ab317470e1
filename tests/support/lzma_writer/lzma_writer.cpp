// LzmaWriter: the encoder side of the LZMA format, symbol by symbol, for tests.
//
// The range encoder normalises lazily, before each bit, exactly when the decoder does, so
// that the count of normalisations and the range after the last symbol are the decoder's
// own (decoder_bytes_read, final_check_needs_byte). The probability model uses the same
// workspace layout as the loader's decoder, written down here independently.
#include "lzma_writer/lzma_writer.h"

#include <cassert>
#include <random>
#include <stdexcept>

namespace lzma_test {
namespace {

// Workspace layout in words (the LZMA format's tables).
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = 192;
constexpr uint32_t kIsRepG0 = 204;
constexpr uint32_t kIsRepG1 = 216;
constexpr uint32_t kIsRepG2 = 228;
constexpr uint32_t kIsRep0Long = 240;
constexpr uint32_t kPosSlot = 432;
constexpr uint32_t kSpecPos = 688;
constexpr uint32_t kAlign = 802;
// Each length coder takes 514 words: two choice bits, 16 low and 16 mid trees of 8 words, and a
// high tree of 256. So 818 + 514 = 1332 and 1332 + 514 = 1846, and moving one base moves those
// after it.
constexpr uint32_t kLenCoder = 818;
constexpr uint32_t kRepLenCoder = 1332;
constexpr uint32_t kLiteral = 1846;
constexpr uint32_t kLenChoice = 0, kLenChoice2 = 1, kLenLow = 2, kLenMid = 130, kLenHigh = 258;

constexpr uint32_t kTop = 1u << 24;

// States 0..6 follow a literal and 7..11 a match or repeat. The result stays below 7, for example
// 7 gives 4 and 11 gives 5, so a literal after a literal is coded plain.
uint32_t after_literal(uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }

}  // namespace

Bytes lzma_header(uint8_t props, uint32_t dict_size, uint64_t size_field) {
  Bytes h{props};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(size_field >> (8 * i)));
  return h;
}

Bytes cut(std::span<const uint8_t> bytes, size_t keep) {
  if (keep > bytes.size()) throw std::invalid_argument("cut beyond the end");
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

Bytes appended(std::span<const uint8_t> bytes, std::span<const uint8_t> extra) {
  Bytes r(bytes.begin(), bytes.end());
  r.insert(r.end(), extra.begin(), extra.end());
  return r;
}

LzmaWriter::LzmaWriter(uint32_t lc, uint32_t lp, uint32_t pb) : lc_(lc), lp_(lp), pb_(pb) {
  if (lc > 8 || lp > 4 || pb > 4) throw std::invalid_argument("lc/lp/pb out of range");
  // 1024 is half of the 2048 scale, so both bit values start equally likely. Each of the 2^(lc +
  // lp) literal contexts owns 768 words: 256 plain and two sets of 256 for matched coding.
  probs_.assign(kLiteral + (768u << (lc + lp)), 1024);
}

// --- range encoder ---

void LzmaWriter::shift_low() {
  // A top byte of 0xFF without a carry can still be changed by a later carry, so it is only
  // counted in cache_size_. Otherwise the held byte and the pending 0xFF bytes go out with the
  // carry added: 12 FF FF with carry 1 becomes 13 00 00.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t byte = cache_;
    do {
      coded_.push_back(static_cast<uint8_t>(byte + carry));
      byte = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void LzmaWriter::normalize() {
  if (range_ < kTop) {  // one byte is always enough, as in the decoder
    range_ <<= 8;
    shift_low();
    ++shifts_;
  }
}

void LzmaWriter::bit(uint32_t index, unsigned value) {
  if (flushed_) throw std::logic_error("symbol after coded()");
  normalize();
  uint16_t& p = probs_.at(index);
  // The lower part of the range, sized by the probability of a zero, stands for 0 and the rest for
  // 1. From 1024, a 0 moves p to 1056 and a 1 moves it to 992. The shifts keep p within 31..2017,
  // so neither part becomes empty.
  const uint32_t bound = (range_ >> 11) * p;
  if (value == 0) {
    range_ = bound;
    p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
  } else {
    low_ += bound;
    range_ -= bound;
    p = static_cast<uint16_t>(p - (p >> 5));
  }
}

void LzmaWriter::direct_bits(uint32_t value, unsigned bits) {
  while (bits-- != 0) {
    normalize();
    // Each direct bit halves the range without a probability, highest bit first; a 1 selects the
    // upper half.
    range_ >>= 1;
    if ((value >> bits) & 1) low_ += range_;
  }
}

void LzmaWriter::tree(uint32_t base, unsigned bits, uint32_t value) {
  // The leading 1 in m marks the depth, so every prefix has its own word and base + 0 is unused.
  // Value 5 in 3 bits uses base + 1, + 3 and + 6.
  uint32_t m = 1;
  while (bits-- != 0) {
    const unsigned b = (value >> bits) & 1;
    bit(base + m, b);
    m = 2 * m + b;
  }
}

void LzmaWriter::reverse_tree(uint32_t base, unsigned bits, uint32_t value) {
  uint32_t m = 1;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned b = (value >> i) & 1;
    bit(base + m, b);
    m = 2 * m + b;
  }
}

const Bytes& LzmaWriter::coded() {
  if (!flushed_) {
    // The normalisation a decoder's final check only looks for (it takes no byte), so it
    // is not counted in shifts_; then the five bytes that carry low out.
    range_at_end_ = range_;
    if (range_ < kTop) {
      range_ <<= 8;
      shift_low();
    }
    // Four shifts move the 32 bits of low_ out and leave it zero, so the fifth surely writes the
    // held byte and any pending 0xFF run.
    for (int i = 0; i < 5; ++i) shift_low();
    flushed_ = true;
  }
  return coded_;
}

size_t LzmaWriter::decoder_bytes_read() const { return 5 + shifts_; }

Bytes LzmaWriter::stream(uint64_t size_field, uint32_t dict_size) {
  // Calling coded() here ends the writer: a later symbol throws, while another stream() call with
  // a different header reuses the same coded data.
  return appended(lzma_header(props(), dict_size, size_field), coded());
}

// --- symbols ---

void LzmaWriter::literal(uint8_t byte) {
  const uint32_t ps = pos_state();
  bit(kIsMatch + state_ * 16 + ps, 0);
  const uint32_t prev = out_.empty() ? 0 : out_.back();
  // The context joins the low lp bits of the position with the high lc bits of the previous byte.
  // With lc 3 and lp 0, a previous 0x61 gives context 3, at kLiteral + 2304.
  const uint32_t lit =
      kLiteral + 768 * (((pos() & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_)));
  if (state_ < 7) {
    tree(lit, 8, byte);
  } else {
    const uint32_t match_byte =
        (!impossible_ && rep_[0] <= pos()) ? out_[pos() - rep_[0]] : 0;
    uint32_t m = 1;
    bool same = true;
    for (int i = 7; i >= 0; --i) {
      const unsigned b = (byte >> i) & 1;
      // The match byte guides the coding up to and including the first differing bit. For 0x63
      // against 0x61 that is bit 1, so only bit 0 uses the plain words.
      if (same) {
        const unsigned mb = (match_byte >> i) & 1;
        bit(lit + 256 + 256 * mb + m, b);
        same = (mb == b);
      } else {
        bit(lit + m, b);
      }
      m = 2 * m + b;
    }
  }
  state_ = after_literal(state_);
  // Once impossible, symbols are still coded but the output stays frozen, and with it pos() and
  // the position state.
  if (!impossible_) out_.push_back(byte);
}

void LzmaWriter::literals(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) literal(b);
}

void LzmaWriter::length(uint32_t coder, uint32_t len_code, uint32_t ps) {
  if (len_code > kMaxMatch - kMinMatch) throw std::invalid_argument("length out of range");
  if (len_code < 8) {
    bit(coder + kLenChoice, 0);
    tree(coder + kLenLow + 8 * ps, 3, len_code);
  } else if (len_code < 16) {
    bit(coder + kLenChoice, 1);
    bit(coder + kLenChoice2, 0);
    tree(coder + kLenMid + 8 * ps, 3, len_code - 8);
  } else {
    bit(coder + kLenChoice, 1);
    bit(coder + kLenChoice2, 1);
    tree(coder + kLenHigh, 8, len_code - 16);
  }
}

void LzmaWriter::distance(uint32_t dist_code, uint32_t len_code) {
  // Length codes of 3 and above, meaning lengths from 5, share one slot tree.
  const uint32_t len_state = len_code < 4 ? len_code : 3;
  uint32_t slot;
  if (dist_code < 4) {
    slot = dist_code;
  } else {
    unsigned top = 31;
    while (((dist_code >> top) & 1) == 0) --top;
    // The slot holds the top bit's position and the bit below it. Code 100 (binary 1100100) has
    // top 6 and next bit 1, giving slot 13, base 96 and rest 4.
    slot = 2 * top + ((dist_code >> (top - 1)) & 1);
  }
  tree(kPosSlot + 64 * len_state, 6, slot);
  if (slot < 4) return;
  const unsigned bits = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << bits;
  const uint32_t rest = dist_code - base;
  if (slot < 14) {
    // The trees for slots 4..13 are packed end to end. Since m starts at 1, slot 4 begins at
    // kSpecPos itself, and slot 13 ends at 801, just before kAlign.
    reverse_tree(kSpecPos + base - slot - 1, bits, rest);
  } else {
    direct_bits(rest >> 4, bits - 4);
    reverse_tree(kAlign, 4, rest & 15);
  }
}

void LzmaWriter::copy(uint32_t length) {
  if (impossible_ || rep_[0] > pos()) {
    impossible_ = true;
    return;
  }
  // pos() grows with each byte, so a copy longer than its distance rereads bytes it has just
  // written; distance 1 repeats the last byte.
  for (uint32_t i = 0; i < length; ++i) out_.push_back(out_[pos() - rep_[0]]);
}

void LzmaWriter::match(uint32_t dist, uint32_t len) {
  if (dist == 0) throw std::invalid_argument("distance 0 (use end_marker)");
  if (len < kMinMatch || len > kMaxMatch) throw std::invalid_argument("match length");
  const uint32_t ps = pos_state();
  bit(kIsMatch + state_ * 16 + ps, 1);
  bit(kIsRep + state_, 0);
  // Shift from the oldest entry down, or a distance would be overwritten before it is moved.
  rep_[3] = rep_[2];
  rep_[2] = rep_[1];
  rep_[1] = rep_[0];
  rep_[0] = dist;
  length(kLenCoder, len - kMinMatch, ps);
  distance(dist - 1, len - kMinMatch);
  state_ = state_ < 7 ? 7 : 10;
  copy(len);
}

void LzmaWriter::end_marker(uint32_t length_code) {
  const uint32_t ps = pos_state();
  bit(kIsMatch + state_ * 16 + ps, 1);
  bit(kIsRep + state_, 0);
  length(kLenCoder, length_code, ps);
  // Passed as a code because the distance itself, 2^32, does not fit match()'s argument. The
  // state, the repeat distances and the output stay unchanged.
  distance(0xFFFFFFFFu, length_code);
}

void LzmaWriter::rep(unsigned which, uint32_t len) {
  if (which > 3) throw std::invalid_argument("rep index");
  if (len < kMinMatch || len > kMaxMatch) throw std::invalid_argument("rep length");
  const uint32_t ps = pos_state();
  bit(kIsMatch + state_ * 16 + ps, 1);
  bit(kIsRep + state_, 1);
  if (which == 0) {
    bit(kIsRepG0 + state_, 0);
    bit(kIsRep0Long + state_ * 16 + ps, 1);
  } else {
    bit(kIsRepG0 + state_, 1);
    if (which == 1) {
      bit(kIsRepG1 + state_, 0);
    } else {
      bit(kIsRepG1 + state_, 1);
      bit(kIsRepG2 + state_, which == 3 ? 1 : 0);
    }
    // The chosen distance moves to the front and only those before it shift back: with which = 2,
    // {a, b, c, d} becomes {c, a, b, d}.
    const uint32_t d = rep_[which];
    for (unsigned i = which; i > 0; --i) rep_[i] = rep_[i - 1];
    rep_[0] = d;
  }
  state_ = state_ < 7 ? 8 : 11;
  length(kRepLenCoder, len - kMinMatch, ps);
  copy(len);
}

void LzmaWriter::short_rep() {
  const uint32_t ps = pos_state();
  bit(kIsMatch + state_ * 16 + ps, 1);
  bit(kIsRep + state_, 1);
  bit(kIsRepG0 + state_, 0);
  bit(kIsRep0Long + state_ * 16 + ps, 0);
  // No length is coded, and after a literal the state is 9 rather than rep()'s 8.
  state_ = state_ < 7 ? 9 : 11;
  copy(1);  // at the first byte rep0 (1) lies beyond the output: impossible
}

void emit_mixed_symbols(LzmaWriter& w, uint32_t seed, size_t symbols) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (size_t i = 0; i < symbols; ++i) {
    const uint32_t pos = w.pos();
    // The first symbol must be a literal, as there is nothing to copy yet. From then on the
    // initial repeat distances of 1 are valid too.
    const uint32_t kind = pos == 0 ? 0 : pick(10);
    // About three in four lengths are 2..15, the rest 2..273, so all three length trees get used.
    const uint32_t len = pick(4) == 0 ? 2 + pick(272) : 2 + pick(14);
    switch (kind) {
      case 0: case 1: case 2: case 3:
        w.literal(static_cast<uint8_t>(pick(4) == 0 ? pick(256) : 'a' + pick(6)));
        break;
      case 4: case 5:
        // Short distances mostly, sometimes anywhere back to the first byte.
        w.match(pick(3) == 0 ? 1 + pick(pos) : 1 + pick(pos < 16 ? pos : 16), len);
        break;
      case 6: w.rep(pick(4), len); break;
      case 7: w.short_rep(); break;
      default: w.rep(0, len); break;
    }
  }
}

}  // namespace lzma_test
