// The image build's trial decoding: every payload is decoded on the host with the loader's own
// decoder (the host build of unpack/lzma_decode.cpp), exactly as the board will run it, before
// it is linked, so that a payload the board would halt on with "data error!" is refused with
// where it fails, and one that carries bytes the decoder never reads is noted.
#pragma once
#include <cstdint>
#include <span>

namespace imagebuild {

struct TrialDecode {
  bool ok = false;          // the decoder returned success
  uint32_t out_size = 0;    // output bytes the header asks for (its size's low 32 bits)
  uint32_t out_pos = 0;     // output bytes written when the decoding ended
  uint32_t coded = 0;       // coded bytes: the stream after its 13-byte header
  uint32_t in_read = 0;     // coded bytes read
  uint32_t in_needed = 0;   // coded bytes that had to exist (more than coded: it ran out)
};

// Decodes the stream as the board does: coded data from byte 13 to the stream's end, output
// size from the header's low 32 bits, lc/lp/pb from its properties byte, a workspace of
// lzma_workspace_words(lc, lp) words. The header must be one the loader accepts: 13 bytes or
// more, properties below 225, a size of at most MAX_KERNEL_SIZE.
TrialDecode trial_decode(std::span<const uint8_t> stream);

}  // namespace imagebuild
