// Trial decoding of a payload with the loader's decoder; see trial_decode.h.
#include "tools/trial_decode.h"

#include <memory>
#include <stdexcept>

#include "boot/memory_map.h"
#include "tools/payload.h"
#include "unpack/lzma_decode.h"

namespace imagebuild {

TrialDecode trial_decode(std::span<const uint8_t> stream) {
  const std::optional<payload::Header> h = payload::parse_header(stream);
  if (!h || h->props >= 225 || h->size > MAX_KERNEL_SIZE)
    throw std::logic_error("trial_decode: a header the loader refuses");
  TrialDecode t;
  t.out_size = uint32_t(h->size);
  t.coded = uint32_t(stream.size() - payload::HEADER_SIZE);
  // Neither buffer needs its first contents: the decoder fills the workspace itself, and
  // writes every output byte before it reads it back.
  auto out = std::make_unique_for_overwrite<uint8_t[]>(t.out_size ? t.out_size : 1);
  auto workspace = std::make_unique_for_overwrite<uint32_t[]>(lzma_workspace_words(h->lc(), h->lp()));
  const uint8_t* in = stream.data() + payload::HEADER_SIZE;
  LzmaDecodeEnd end{};
  t.ok = lzma_decode_report(in, in + t.coded, out.get(), t.out_size, h->lc(), h->lp(), h->pb(),
                            workspace.get(), &end);
  t.out_pos = end.out_pos;
  t.in_read = end.in_read;
  t.in_needed = end.in_needed;
  return t;
}

}  // namespace imagebuild
