// Payload making with liblzma's raw LZMA1 encoder; the 13-byte header is written here, so
// that it carries the exact uncompressed size (liblzma's .lzma writer always states
// "unknown" and appends an end marker).
#include "tools/payload.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace payload {

std::optional<Header> parse_header(std::span<const uint8_t> s) {
  if (s.size() < HEADER_SIZE) return std::nullopt;
  Header h{};
  h.props = s[0];
  for (int i = 0; i < 4; ++i) h.dict |= uint32_t(s[1 + i]) << (8 * i);
  for (int i = 0; i < 8; ++i) h.size |= uint64_t(s[5 + i]) << (8 * i);
  return h;
}

std::vector<uint8_t> compress(std::span<const uint8_t> kernel, const Params& p) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, p.preset)) throw std::invalid_argument("bad liblzma preset");
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  opt.dict_size = p.dict;
  opt.ext_flags = p.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  opt.ext_size_low = uint32_t(kernel.size());
  opt.ext_size_high = uint32_t(uint64_t(kernel.size()) >> 32);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  // Name the setting liblzma will refuse, rather than report its bare error code.
  if (p.lc + p.lp > 4 || p.pb > 4)
    throw std::invalid_argument("liblzma refuses lc " + std::to_string(p.lc) + ", lp " +
                                std::to_string(p.lp) + ", pb " + std::to_string(p.pb) +
                                " (it takes lc + lp <= 4, pb <= 4)");
  if (p.dict < DICT_MIN || p.dict > DICT_MAX)
    throw std::invalid_argument("liblzma takes a dictionary of " + std::to_string(DICT_MIN) + " to " +
                                std::to_string(DICT_MAX) + " bytes, not " + std::to_string(p.dict));
  // A large dictionary may ask for more memory than the machine gives, even for a small
  // kernel: liblzma's match finder sizes its tables by the dictionary, not by the input.
  auto failed = [&](lzma_ret ret) -> std::runtime_error {
    if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR)
      return std::runtime_error("liblzma cannot get the " + std::to_string(lzma_raw_encoder_memusage(filters) >> 20) +
                                " MiB of memory its encoder needs for a dictionary of " + std::to_string(p.dict) +
                                " bytes; a smaller dictionary needs less (one larger than the kernel, " +
                                std::to_string(kernel.size()) + " bytes, gains nothing)");
    return std::runtime_error("liblzma's encoder failed (lzma_ret " + std::to_string(ret) + ") with lc " +
                              std::to_string(p.lc) + ", lp " + std::to_string(p.lp) + ", pb " + std::to_string(p.pb) +
                              ", dictionary " + std::to_string(p.dict));
  };
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_encoder(&strm, filters);
  if (ret != LZMA_OK) throw failed(ret);

  std::vector<uint8_t> out(HEADER_SIZE + kernel.size() + kernel.size() / 16 + 4096);
  out[0] = uint8_t(p.lc + 9 * p.lp + 45 * p.pb);
  for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(p.dict >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(uint64_t(kernel.size()) >> (8 * i));

  strm.next_in = kernel.data();
  strm.avail_in = kernel.size();
  strm.next_out = out.data() + HEADER_SIZE;
  strm.avail_out = out.size() - HEADER_SIZE;
  ret = lzma_code(&strm, LZMA_FINISH);
  size_t produced = out.size() - HEADER_SIZE - strm.avail_out;
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw failed(ret);
  out.resize(HEADER_SIZE + produced);
  return out;
}

}  // namespace payload
