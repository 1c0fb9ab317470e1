// The payload stream: its 13-byte header, and making one from a raw kernel with liblzma.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace payload {

constexpr uint32_t HEADER_SIZE = 13;
constexpr uint64_t UNKNOWN_SIZE = ~uint64_t{0};  // the size field of a stream of unstated length

struct Header {
  uint8_t props;    // lc + 9*lp + 45*pb; valid below 225
  uint32_t dict;    // dictionary size, not used by the loader
  uint64_t size;    // uncompressed size; the loader decodes its low 32 bits
  uint32_t lc() const { return props % 9; }
  uint32_t lp() const { return props % 45 / 9; }
  uint32_t pb() const { return props / 45; }
};

// The header of a stream, or nothing when it is shorter than 13 bytes.
std::optional<Header> parse_header(std::span<const uint8_t> stream);

// The dictionary sizes liblzma's encoder takes: 4 KiB to 1.5 GiB.
constexpr uint32_t DICT_MIN = 4096;
constexpr uint32_t DICT_MAX = (1u << 30) + (1u << 29);

struct Params {
  uint32_t lc = 1, lp = 2, pb = 2;   // the image as built: properties byte 0x6d
  uint32_t dict = 8u << 20;          // 8 MiB
  bool end_marker = false;           // the exact size is in the header; no marker needed
  uint32_t preset = 6;               // liblzma's effort level for everything else
};

// One LZMA stream of the kernel with the exact size in its header. Throws
// std::invalid_argument for settings liblzma refuses (e.g. lc + lp > 4), and
// std::runtime_error when its encoder fails (e.g. cannot get the memory a dictionary needs).
std::vector<uint8_t> compress(std::span<const uint8_t> kernel, const Params& params);

}  // namespace payload
