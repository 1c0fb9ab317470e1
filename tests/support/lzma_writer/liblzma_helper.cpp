// liblzma as a reference: LZMA1 streams with an exact size in the header, and decoding of
// .lzma files, for comparison with the loader's decoder.
//
// Encoding uses the raw LZMA1EXT filter (liblzma 5.4), which writes a stream without the
// end marker unless asked for one; the header is ours, with the input's exact size.
#include <lzma.h>

#include <stdexcept>
#include <string>

#include "lzma_writer/lzma_writer.h"

namespace lzma_test {

Bytes liblzma_compress(std::span<const uint8_t> data, const LiblzmaOptions& o) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, o.preset)) throw std::runtime_error("liblzma preset");
  opt.lc = o.lc;
  opt.lp = o.lp;
  opt.pb = o.pb;
  opt.dict_size = o.dict_size;
  opt.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(opt, data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_ret r = lzma_raw_encoder(&strm, filters); r != LZMA_OK)
    throw std::runtime_error("lzma_raw_encoder: " + std::to_string(r));
  Bytes out = lzma_header(lzma_props(o.lc, o.lp, o.pb), o.dict_size, data.size());
  const size_t header = out.size();
  out.resize(header + data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data() + header;
  strm.avail_out = out.size() - header;
  const lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  if (r != LZMA_STREAM_END) throw std::runtime_error("lzma_code: " + std::to_string(r));
  return out;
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
