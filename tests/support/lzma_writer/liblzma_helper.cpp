// liblzma as a reference: LZMA1 streams with an exact size in the header, and decoding of
// .lzma files, for comparison with the loader's decoder.
//
// Encoding is the image build's (tools/payload.h): liblzma's raw LZMA1EXT filter, without
// the end marker unless asked for one, under a header with the input's exact size.
#include <lzma.h>

#include <stdexcept>
#include <string>

#include "lzma_writer/lzma_writer.h"
#include "tools/payload.h"

namespace lzma_test {

Bytes liblzma_compress(std::span<const uint8_t> data, const LiblzmaOptions& o) {
  // The image build's own payload maker: the same encoder setup serves both.
  return payload::compress(data, {o.lc, o.lp, o.pb, o.dict_size, o.end_marker, o.preset});
}

LiblzmaResult liblzma_decompress(std::span<const uint8_t> stream) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK)
    throw std::runtime_error("lzma_alone_decoder");
  LiblzmaResult res;
  uint8_t buf[65536];
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  for (;;) {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
    res.output.insert(res.output.end(), buf, buf + (sizeof buf - strm.avail_out));
    if (r == LZMA_OK) continue;
    res.ok = (r == LZMA_STREAM_END);
    break;
  }
  lzma_end(&strm);
  return res;
}

}  // namespace lzma_test
