// The loader's LZMA decoder: one pass from the coded data straight into the output,
// which is also the window. Never allocates; all memory is given by the caller.
#pragma once
#include <cstdint>

// Number of 32-bit probability words the workspace needs for lc and lp.
constexpr uint32_t lzma_workspace_words(uint32_t lc, uint32_t lp) {
  return 1846u + (768u << (lc + lp));
}

extern "C" {
// Decodes the coded data [in, limit) (everything after the 13-byte stream header) into
// out[0 .. out_size). Stops after out_size bytes or at the end marker. Returns true on
// success; false on the first data error, after which nothing more was read or written.
// workspace must hold lzma_workspace_words(lc, lp) words; lc <= 8, lp <= 4, pb <= 4.
bool lzma_decode(const uint8_t* in, const uint8_t* limit, uint8_t* out, uint32_t out_size,
                 uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace);
}

#if defined(LOADER_HOST)
// Host builds only: where a decoding ended, for the image build, which decodes every payload
// before it links one and tells the user where a bad one fails.
struct LzmaDecodeEnd {
  uint32_t out_pos;    // output bytes written
  uint32_t in_read;    // coded bytes read
  uint32_t in_needed;  // coded bytes that had to exist: in_read, plus one when the decoding
                       // wanted a byte more (it ran out, or the final check looks at one)
};
// lzma_decode, and where it ended in *end (on success and on a data error alike).
bool lzma_decode_report(const uint8_t* in, const uint8_t* limit, uint8_t* out, uint32_t out_size,
                        uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace, LzmaDecodeEnd* end);
#endif
