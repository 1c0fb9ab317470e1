// The loader's LZMA decoder and the range decoder beneath it, in one routine.
//
// Entered once by the main routine after the 13-byte stream header is read and its properties
// byte accepted: it fills the probability workspace, starts the range decoder on the coded
// data and decodes symbols straight into the output region, which is also the window (no
// dictionary buffer, matches read back from the bytes already written). It stops after
// out_size bytes or at the end marker. The first data error (coded data used up, a distance
// beyond the bytes written, a short repeat at the first byte, the final check) ends the
// decoding on the spot: nothing more is read or written. Leaves the decoded bytes in the
// output and the probabilities in the workspace; nobody reads either afterwards.
//
// Speed: the range decoder's steps are macros expanded in place, so the loop makes no call;
// the coder and decoder state live in locals (registers on MIPS); each adaptive bit costs
// one load and one store of its 32-bit probability word. The board simulator counts the
// target's instructions, and the code is shaped for the fewest on MIPS32 (make bench shows
// the figures): tree walks keep their node as a byte offset (no shift to form an address),
// each branch of a bit ends in its own loop test, a matched literal branches on the match
// bit as a sign, the coded data's end is found by equality, and the least used state
// (rep1..rep3) stays in the frame so that the literal path keeps its values in registers.
// The host build (LOADER_HOST, for tests, benchmarks and the image build) differs only where
// a host gains: literal walks without a branch and wider match copies, with the same results;
// and it can say where a decoding ended (lzma_decode_report), which the target never needs.
#include "unpack/lzma_decode.h"

namespace {

// Range coder constants.
constexpr uint32_t kTop = 1u << 24;       // normalise below this
constexpr uint32_t kProbBits = 11;        // probabilities in units of 1/2048
constexpr uint32_t kProbOne = 1u << kProbBits;
constexpr uint32_t kMoveBits = 5;         // adaptation shift
constexpr uint32_t kProbInit = kProbOne / 2;

// Probability updates. After a 0 the format's p + ((2048 - p) >> 5) is computed as
// p - ((p - 2017) >> 5) with an arithmetic shift, which rounds the negative quotient the
// other way and so gives the same value, without 2048 held in a register.
constexpr uint32_t kZeroBias = kProbOne - (1u << kMoveBits) + 1;
constexpr uint32_t after_zero(uint32_t p) {
  return p - static_cast<uint32_t>(static_cast<int32_t>(p - kZeroBias) >> kMoveBits);
}
constexpr uint32_t after_one(uint32_t p) { return p - (p >> kMoveBits); }
constexpr bool after_zero_is_the_formats_update() {
  for (uint32_t p = 0; p <= kProbOne; ++p)
    if (after_zero(p) != p + ((kProbOne - p) >> kMoveBits)) return false;
  return true;
}
static_assert(after_zero_is_the_formats_update());

// Workspace layout, in 32-bit words from its base. Rows indexed by posState have 16 words
// whatever pb is; only the literal coders grow with lc + lp.
constexpr uint32_t kIsMatch = 0;          // [state * 16 + posState]
constexpr uint32_t kIsRep = 192;          // [state]
constexpr uint32_t kIsRepG0 = 204;
constexpr uint32_t kIsRepG1 = 216;
constexpr uint32_t kIsRepG2 = 228;
constexpr uint32_t kIsRep0Long = 240;     // [state * 16 + posState]
constexpr uint32_t kPosSlot = 432;        // 4 trees of 6 bits, 64 words each
constexpr uint32_t kSpecPos = 688;        // reverse trees of distance slots 4..13
constexpr uint32_t kAlign = 802;          // one reverse tree of 4 bits
constexpr uint32_t kLenCoder = 818;       // length decoder of simple matches
constexpr uint32_t kRepLenCoder = 1332;   // length decoder of repeated matches
constexpr uint32_t kLiteral = 1846;       // 768 words per literal coder

// Length decoder layout, from its base.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;           // 16 trees of 3 bits, 8 words each
constexpr uint32_t kLenMid = 130;         // 16 trees of 3 bits
constexpr uint32_t kLenHigh = 258;        // one tree of 8 bits
constexpr uint32_t kLenCoderWords = 514;

constexpr uint32_t kLiteralCoderWords = 768;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kStates = 12;
constexpr uint32_t kLitStates = 7;        // states below this: the symbol before was a literal

static_assert(kIsRep == kIsMatch + kStates * 16);
static_assert(kIsRep0Long == kIsRepG2 + kStates);
static_assert(kPosSlot == kIsRep0Long + kStates * 16);
static_assert(kSpecPos == kPosSlot + 4 * 64);
static_assert(kAlign == kSpecPos + 114);
static_assert(kLenCoder == kAlign + 16);
static_assert(kRepLenCoder == kLenCoder + kLenCoderWords);
static_assert(kLiteral == kRepLenCoder + kLenCoderWords);
static_assert(kLenHigh + 256 == kLenCoderWords);
static_assert(lzma_workspace_words(0, 0) == kLiteral + kLiteralCoderWords);

// The word at a byte offset from a base; tree walks keep their node index as 4 * node.
inline uint32_t* word_at(uint32_t* base, uint32_t byte_offset) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + byte_offset);
}

// A table base as a value the compiler cannot see through, so that it stays one register:
// otherwise the compiler may fold the base's parts into each address of a walk, one
// addition more per bit. (An empty asm statement; it emits nothing.)
inline uint32_t* in_register(uint32_t* p) {
  __asm__("" : "+r"(p));
  return p;
}

}  // namespace

// The range decoder, expanded in place. The macros use the locals range, code, cursor and
// limit of lzma_decode and leave for data_error when a coded byte is needed and none is
// left. cursor never passes limit (a limit below the start is taken as the start, so that
// it counts as no byte left), so equality is the whole test.

// Every data error leaves through DATA_ERROR(output bytes written, 1 when a coded byte was
// wanted and 0 otherwise). The target's build jumps straight to data_error; the host build
// first notes where the decoding ended, for lzma_decode_report.
#if defined(LOADER_HOST)
#define DATA_ERROR(pos_, wanted_)                                         \
  do {                                                                    \
    end->out_pos = (pos_);                                                \
    end->in_read = static_cast<uint32_t>(cursor - in);                    \
    end->in_needed = end->in_read + (wanted_);                            \
    goto data_error;                                                      \
  } while (0)
#else
#define DATA_ERROR(pos_, wanted_) goto data_error
#endif

// At most one byte: when range is 2^24 or more before a bit it is 2^17 or more after it.
// (Written as a shift of range, so that no register holds the constant 2^24.)
#define RC_NORMALIZE()                            \
  if ((range >> 24) == 0) {                       \
    if (cursor == limit) DATA_ERROR(out_pos, 1);  \
    range <<= 8;                                  \
    code = (code << 8) | *cursor++;               \
  }

// One adaptive bit with the probability word at p_:
//   RC_BIT(p) <bit is 0> RC_ELSE <bit is 1> RC_END
// The word is updated before either branch runs.
#define RC_BIT(p_)                                               \
  {                                                              \
    uint32_t* const prob_ptr = (p_);                             \
    RC_NORMALIZE();                                              \
    const uint32_t prob = *prob_ptr;                             \
    const uint32_t bound = (range >> kProbBits) * prob;          \
    if (code < bound) {                                          \
      range = bound;                                             \
      *prob_ptr = after_zero(prob);

#define RC_ELSE                                                  \
    } else {                                                     \
      range -= bound;                                            \
      code -= bound;                                             \
      *prob_ptr = after_one(prob);

#define RC_END \
    }          \
  }

// A walk down a bit tree at base_ from node4 until node4 reaches end4. Each branch of a bit
// ends in a loop test of its own, so that neither jumps back to a shared one (the build
// keeps the compiler from merging the two; see cmake/firmware.cmake).
#define RC_TREE_WALK(base_, node4, end4)                  \
  for (;;) {                                              \
    uint32_t* const prob_ptr = word_at((base_), (node4)); \
    RC_NORMALIZE();                                       \
    const uint32_t prob = *prob_ptr;                      \
    const uint32_t bound = (range >> kProbBits) * prob;   \
    node4 <<= 1;                                          \
    if (code < bound) {                                   \
      range = bound;                                      \
      *prob_ptr = after_zero(prob);                       \
      if ((node4) < (end4)) continue;                     \
      break;                                              \
    }                                                     \
    range -= bound;                                       \
    code -= bound;                                        \
    *prob_ptr = after_one(prob);                          \
    node4 += 4;                                           \
    if ((node4) >= (end4)) break;                         \
  }

// The walk of a literal's eight bits.
#if defined(LOADER_HOST)
// The host build reads both children's words before the decision, so that the next bit's
// load does not wait for this one, and selects without a branch: a host pays more for a
// mispredicted branch than for the extra load and the few extra instructions. Same
// arithmetic, same words written; the words read in vain (nodes 256 to 511) lie in the
// same literal coder.
#define RC_LITERAL_WALK(base_, node4)                                      \
  {                                                                        \
    uint32_t prob = *word_at((base_), (node4));                            \
    do {                                                                   \
      RC_NORMALIZE();                                                      \
      const uint32_t bound = (range >> kProbBits) * prob;                  \
      const uint32_t one = 0u - static_cast<uint32_t>(code >= bound);      \
      const uint32_t* const children = word_at((base_), (node4) << 1);     \
      const uint32_t prob0 = children[0], prob1 = children[1];             \
      *word_at((base_), (node4)) = prob - static_cast<uint32_t>(           \
          static_cast<int32_t>(prob - (kZeroBias & ~one)) >> kMoveBits);   \
      range = bound + ((range - bound - bound) & one);                     \
      code -= bound & one;                                                 \
      node4 = ((node4) << 1) + (one & 4);                                  \
      prob = one ? prob1 : prob0;                                          \
    } while ((node4) < 256u * 4);                                          \
  }
#else
#define RC_LITERAL_WALK(base_, node4) RC_TREE_WALK(base_, node4, 256u * 4)
#endif

#if defined(LOADER_HOST)
bool lzma_decode_report(const uint8_t* in, const uint8_t* limit_ptr, uint8_t* out, uint32_t out_size,
                        uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace, LzmaDecodeEnd* end) {
#else
extern "C" bool lzma_decode(const uint8_t* in, const uint8_t* limit_ptr, uint8_t* out,
                            uint32_t out_size, uint32_t lc, uint32_t lp, uint32_t pb,
                            uint32_t* workspace) {
#endif
  {
    // Every probability starts at one half, before the first coded byte is taken. A plain
    // loop: the build keeps the compiler from turning it into a library call.
    uint32_t* const ws_end = workspace + lzma_workspace_words(lc, lp);
    for (uint32_t* p = workspace; p != ws_end; ++p) *p = kProbInit;

    // Range decoder start: five bytes, the first of which leaves code again by the fifth
    // shift (an encoder writes 0 there; its value is never looked at).
    const uint8_t* cursor = in;
    const uint8_t* const limit = limit_ptr < in ? in : limit_ptr;
    uint32_t code = 0;
    for (uint32_t i = 0; i < 5; ++i) {
      if (cursor == limit) DATA_ERROR(0, 1);
      code = (code << 8) | *cursor++;
    }
    uint32_t range = 0xFFFFFFFFu;

    // Decoder state. rep0..rep3 are distances: 1 names the byte just written.
    uint32_t state64 = 0;  // 64 * state: the byte offset of [state * 16] in the rows by posState
    // rep1..rep3 (rep[0..2]) are volatile so that they stay in the frame: only matches
    // need them, and the registers they would hold are worth more to the literal path,
    // whose values the compiler would otherwise spill instead.
    uint32_t rep0 = 1;
    volatile uint32_t rep[3];
    rep[0] = 1;
    rep[1] = 1;
    rep[2] = 1;
    uint32_t prev_byte = 0;
    uint32_t out_pos = 0;
    uint32_t len = 0;
    uint32_t* len_coder;

    // Fixed for the whole run. The literal coder index is
    // ((out_pos & lp_mask) << lc) + (prev_byte >> (8 - lc)), computed in one go as
    // (((out_pos << 8) | prev_byte) >> (8 - lc)) & (2^(lc + lp) - 1).
    const uint32_t pos_mask = (1u << pb) - 1;
    const uint32_t lit_mask = (1u << (lc + lp)) - 1;
    const uint32_t lit_shift = 8 - lc;
    uint32_t* const literal_probs = workspace + kLiteral;
    uint32_t* const rep_len_coder = workspace + kRepLenCoder;

    // out_pos never passes out_size (the copy stops there), so != is the same test as <.
    while (out_pos != out_size) {
      const uint32_t pos_state = out_pos & pos_mask;

      RC_BIT(word_at(workspace + kIsMatch, state64 + pos_state * 4))
        // Literal.
        uint32_t* const lit = literal_probs +
            kLiteralCoderWords * ((((out_pos << 8) | prev_byte) >> lit_shift) & lit_mask);
        uint32_t node4 = 4;
        if (state64 < 64 * kLitStates) {
          RC_LITERAL_WALK(lit, node4)
          state64 = state64 < 64 * 4 ? 0 : state64 - 64 * 3;
        } else {
          // Matched literal: follow the byte at rep0 while the decoded bits agree with it,
          // in the tables above the plain tree (256 + 256 * match bit + node). The match
          // bit is tested as the sign, and each value of it has a branch of its own with a
          // fixed table and a fixed way out, so that no address or test is computed from it.
          uint32_t match = static_cast<uint32_t>(out[out_pos - rep0]) << 24;
          uint32_t* const lit_match0 = lit + 256;
          uint32_t* const lit_match1 = lit + 512;
          do {
            if (static_cast<int32_t>(match) < 0) {
              match <<= 1;
              RC_BIT(word_at(lit_match1, node4))
                node4 <<= 1;
                break;
              RC_ELSE
                node4 = (node4 << 1) + 4;
              RC_END
            } else {
              match <<= 1;
              RC_BIT(word_at(lit_match0, node4))
                node4 <<= 1;
              RC_ELSE
                node4 = (node4 << 1) + 4;
                break;
              RC_END
            }
          } while (node4 < 256 * 4);
          if (node4 < 256 * 4) RC_LITERAL_WALK(lit, node4)
          state64 = state64 < 64 * 10 ? state64 - 64 * 3 : state64 - 64 * 6;
        }
        prev_byte = (node4 >> 2) & 0xFF;
        out[out_pos++] = static_cast<uint8_t>(prev_byte);
        continue;
      RC_ELSE
      RC_END

      const uint32_t state4 = state64 >> 4;  // the byte offset of [state]
      RC_BIT(word_at(workspace + kIsRep, state4))
        // Simple match: a new distance after the length.
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = rep0;
        len_coder = workspace + kLenCoder;
      RC_ELSE
        // Repeated match: one of the four latest distances.
        RC_BIT(word_at(workspace + kIsRepG0, state4))
          RC_BIT(word_at(workspace + kIsRep0Long, state64 + pos_state * 4))
            // Short repeat: one byte at rep0.
            if (out_pos == 0) DATA_ERROR(out_pos, 0);
            state64 = state64 < 64 * kLitStates ? 64 * 9 : 64 * 11;
            prev_byte = out[out_pos - rep0];
            out[out_pos++] = static_cast<uint8_t>(prev_byte);
            continue;
          RC_ELSE
          RC_END
        RC_ELSE
          uint32_t dist;
          RC_BIT(word_at(workspace + kIsRepG1, state4))
            dist = rep[0];
          RC_ELSE
            RC_BIT(word_at(workspace + kIsRepG2, state4))
              dist = rep[1];
            RC_ELSE
              dist = rep[2];
              rep[2] = rep[1];
            RC_END
            rep[1] = rep[0];
          RC_END
          rep[0] = rep0;
          rep0 = dist;
        RC_END
        state64 = state64 < 64 * kLitStates ? 64 * 8 : 64 * 11;
        len_coder = rep_len_coder;
      RC_END

      {
        // Length, 0..271 (the match is len + 2 bytes): choice bits pick the low, mid or
        // high tree; one tree walk serves all three.
        uint32_t* tree;
        uint32_t tree_end4;
        RC_BIT(len_coder + kLenChoice)
          tree = len_coder + kLenLow + 8 * pos_state;
          tree_end4 = 8 * 4;
          len = 0;
        RC_ELSE
          RC_BIT(len_coder + kLenChoice2)
            tree = len_coder + kLenMid + 8 * pos_state;
            tree_end4 = 8 * 4;
            len = 8;
          RC_ELSE
            tree = len_coder + kLenHigh;
            tree_end4 = 256 * 4;
            len = 16;
          RC_END
        RC_END
        uint32_t node4 = 4;
        RC_TREE_WALK(tree, node4, tree_end4)
        len += (node4 - tree_end4) >> 2;
      }

      if (len_coder != rep_len_coder) {
        // Distance of a simple match: a 6-bit slot chosen by the length, then for slots
        // 4 and up the low bits from a reverse tree, with direct bits in the middle for
        // slots 14 and up.
        const uint32_t len_state = len < 4 ? len : 3;
        uint32_t* const slot_tree = in_register(workspace + kPosSlot + 64 * len_state);
        uint32_t node4 = 4;
        RC_TREE_WALK(slot_tree, node4, 64u * 4)
        const uint32_t slot = (node4 >> 2) - 64;
        uint32_t dist = slot;
        if (slot >= 4) {
          uint32_t bits = (slot >> 1) - 1;
          dist = (2 | (slot & 1)) << bits;
          uint32_t* rev_tree;
          if (slot < 14) {
            rev_tree = workspace + kSpecPos + dist - slot - 1;
          } else {
            // Direct bits, most significant first, each of probability one half.
            bits -= 4;
            // Collected inverted (1 for a 0) straight from the comparison, behind a marker
            // bit that reaches bit 31 with the last one: the loop test is the sign.
            uint32_t zeros = 1u << (31 - bits);
            do {
              RC_NORMALIZE();
              range >>= 1;
              const uint32_t zero = code < range;
              const uint32_t reduced = code - range;
              code = zero ? code : reduced;
              zeros = (zeros << 1) | zero;
            } while (static_cast<int32_t>(zeros) >= 0);
            dist += (~zeros & ((1u << bits) - 1)) << 4;
            rev_tree = workspace + kAlign;
            bits = 4;
          }
          // Reverse tree: the first bit decoded is the least significant. The low bits of
          // dist are zero here, so each 1 is simply or-ed in.
          uint32_t rev_node4 = 4;
          uint32_t bit_value = 1;
          const uint32_t bit_end = 1u << bits;
          do {
            RC_BIT(word_at(rev_tree, rev_node4))
              rev_node4 <<= 1;
            RC_ELSE
              rev_node4 = (rev_node4 << 1) + 4;
              dist |= bit_value;
            RC_END
            bit_value <<= 1;
          } while (bit_value != bit_end);
        }
        rep0 = dist + 1;
        if (rep0 == 0) break;  // end marker, whatever the length
        state64 = state64 < 64 * kLitStates ? 64 * 7 : 64 * 10;
      }

      {
        // Copy, byte by byte in ascending order, so that a distance shorter than the length
        // repeats the bytes just written. A match cut by out_size drops its rest.
        if (rep0 > out_pos) DATA_ERROR(out_pos, 0);
        uint32_t count = len + kMinMatch;
        const uint32_t room = out_size - out_pos;
        if (count > room) count = room;
        uint8_t* dst = out + out_pos;
        const uint8_t* src = dst - rep0;
        uint8_t* const end = dst + count;
        out_pos += count;
#if defined(LOADER_HOST)
        // The host build copies sixteen or eight bytes at a time where the distance allows
        // it (each group then lies wholly in bytes already written): the same bytes, each
        // still read after it was written.
        if (rep0 >= 16) {
          while (end - dst >= 16) {
            __builtin_memcpy(dst, src, 16);
            dst += 16;
            src += 16;
          }
        }
        if (rep0 >= 8) {
          while (end - dst >= 8) {
            __builtin_memcpy(dst, src, 8);
            dst += 8;
            src += 8;
          }
        }
        while (dst != end) *dst++ = *src++;
        const uint8_t byte = end[-1];
#else
        // Two bytes a round, each read after the one before it was written; an odd count
        // takes its first byte alone.
        uint8_t byte = *src;
        if (count & 1) {
          *dst++ = byte;
          ++src;
          if (dst == end) goto copied;
        }
        do {
          byte = src[0];
          dst[0] = byte;
          byte = src[1];
          dst[1] = byte;
          src += 2;
          dst += 2;
        } while (dst != end);
      copied:;
#endif
        prev_byte = byte;
      }
    }

    // Final check: the coded data must still hold the byte that one more normalisation
    // would take. Nothing is read.
    if (range < kTop && cursor == limit) DATA_ERROR(out_pos, 1);
#if defined(LOADER_HOST)
    end->out_pos = out_pos;
    end->in_read = static_cast<uint32_t>(cursor - in);
    end->in_needed = end->in_read + (range < kTop ? 1 : 0);
#endif
    return true;
  }
data_error:
  return false;
}

#if defined(LOADER_HOST)
extern "C" bool lzma_decode(const uint8_t* in, const uint8_t* limit, uint8_t* out, uint32_t out_size,
                            uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace) {
  LzmaDecodeEnd end;
  return lzma_decode_report(in, limit, out, out_size, lc, lp, pb, workspace, &end);
}
#endif
