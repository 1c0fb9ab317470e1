// Damaged payloads on the whole boot: real streams (the test kernel, the loader's own MIPS
// code and English text, made by liblzma; symbol-level streams with lc 8, up to lp 4 and
// pb 4) get bit flips, changed bytes, cuts and inserted or removed bytes at places drawn by
// a seeded generator, and each copy is booted in the real loader with every load and store
// checked. Whatever the damage, the boot keeps to the loader's promise:
//   - it ends in the kernel's entry after "done!", or halts after the one message that the
//     damaged header calls for ("data error!" when the decoding ran);
//   - nothing is read or written outside the regions the loader may touch, no UART or
//     cache-coherence fault, the stack stays within its 8 KiB;
//   - the outcome is the decoder's own verdict on the stream, and the output region holds
//     exactly what the decoder writes for it, byte for byte, on success and on failure alike
//     (the decoder built for the host is the reference; a damaged stream may well decode
//     "successfully" into wrong bytes, since the format carries no checksum);
//   - where liblzma also decodes the damaged stream, the kernel is the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>

#include "boot/memory_map.h"
#include "lzma_writer/lzma_writer.h"
#include "tests/support/images/images.h"
#include "tests/system/reliability/strict_boot.h"
#include "tools/payload.h"
#include "unpack/lzma_decode.h"

namespace {

using boardsim::CacheEvent;
using boardsim::End;
using strict::Verdict;

constexpr uint32_t kCampaignSeed = 20240611;

struct Source {
  const char* name;
  int copies;     // damaged copies booted
  uint32_t seed;  // of their damage
  std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> loader_code() {
  // The loader's own code, from its first byte to the read-only data.
  const std::vector<uint8_t> bin = images::read_file(RELIABILITY_LOADER_BIN);
  const auto sym = boardsim::elf_symbols(RELIABILITY_LOADER_LINKED);
  return {bin.begin(), bin.begin() + (sym.at("_rodata_start") - LOADER_ADDR)};
}

std::vector<uint8_t> english_text() {
  static const char* const words[] = {"the", "loader", "moves", "itself", "out", "of", "the", "way",
                                      "then", "decodes", "kernel", "into", "memory", "and", "jumps",
                                      "board", "firmware", "serial", "console", "prints", "a", "line"};
  std::mt19937 rng(5);
  std::string text;
  while (text.size() < 3000) {
    text += words[rng() % std::size(words)];
    text += rng() % 9 == 0 ? ".\n" : " ";
  }
  return lzma_test::to_bytes(text);
}

std::vector<uint8_t> liblzma(const std::vector<uint8_t>& data, uint32_t lc, uint32_t lp, uint32_t pb,
                             bool end_marker) {
  lzma_test::LiblzmaOptions o;
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  o.end_marker = end_marker;
  o.dict_size = 1u << 16;
  return lzma_test::liblzma_compress(data, o);
}

std::vector<uint8_t> mixed_symbols(uint32_t lc, uint32_t lp, uint32_t pb, size_t symbols) {
  lzma_test::LzmaWriter w(lc, lp, pb);
  lzma_test::emit_mixed_symbols(w, 11, symbols);
  return w.stream();
}

// lc 8 with lp 4 makes the loader fill 12.5 MB of workspace per boot: fewer copies of it.
const Source kSources[] = {
    {"test_kernel_lc1_lp2_pb2", 50, kCampaignSeed + 0,
     [] { return payload::compress(images::read_file(images::test_kernel_path()), {}); }},
    {"mips_code_lc0_lp2_pb2", 40, kCampaignSeed + 1, [] { return liblzma(loader_code(), 0, 2, 2, false); }},
    {"mips_code_lc4_lp0_pb4_marker", 35, kCampaignSeed + 2, [] { return liblzma(loader_code(), 4, 0, 4, true); }},
    {"text_lc3_lp0_pb2", 40, kCampaignSeed + 3, [] { return liblzma(english_text(), 3, 0, 2, false); }},
    {"text_lc0_lp4_pb0_marker", 35, kCampaignSeed + 4, [] { return liblzma(english_text(), 0, 4, 0, true); }},
    {"mixed_symbols_lc8_lp0_pb1", 30, kCampaignSeed + 5, [] { return mixed_symbols(8, 0, 1, 300); }},
    {"mixed_symbols_lc8_lp4_pb4", 12, kCampaignSeed + 6, [] { return mixed_symbols(8, 4, 4, 300); }},
};

// One damaged copy and what was done to it.
struct Damaged {
  std::string what;
  std::vector<uint8_t> stream;
};

uint32_t pick(std::mt19937& rng, uint32_t n) { return n == 0 ? 0 : uint32_t(rng() % n); }

// A place to damage: anywhere, or in the last bytes (where a damaged stream may still
// decode to its end), or in the header (properties, dictionary and size fields).
uint32_t place(std::mt19937& rng, uint32_t len) {
  switch (pick(rng, 4)) {
    case 0: return len > 8 ? len - 1 - pick(rng, 8) : pick(rng, len);
    case 1: return pick(rng, std::min<uint32_t>(len, 13));
    default: return pick(rng, len);
  }
}

void damage_once(std::vector<uint8_t>& s, std::mt19937& rng, int kind, std::string& what) {
  const uint32_t len = uint32_t(s.size());
  const uint32_t at = place(rng, len);
  char note[96];
  switch (kind) {
    case 0: {  // one bit flipped
      const unsigned bit = pick(rng, 8);
      s[at] ^= uint8_t(1u << bit);
      std::snprintf(note, sizeof note, "flip bit %u of byte %u", bit, at);
      break;
    }
    case 1: {  // one byte changed
      const uint8_t v = uint8_t(1 + pick(rng, 255));
      s[at] ^= v;
      std::snprintf(note, sizeof note, "byte %u xor 0x%02x", at, v);
      break;
    }
    case 2: {  // cut: anywhere, or within the header and the range decoder's first bytes
      // (never to nothing: the image build cannot embed an empty payload)
      const uint32_t keep = 1 + (pick(rng, 4) == 0 ? pick(rng, std::min<uint32_t>(len - 1, 20)) : pick(rng, len - 1));
      s.resize(keep);
      std::snprintf(note, sizeof note, "cut to %u bytes", keep);
      break;
    }
    case 3: {  // bytes inserted
      const uint32_t n = 1 + pick(rng, 8);
      std::vector<uint8_t> extra(n);
      for (auto& x : extra) x = uint8_t(rng());
      s.insert(s.begin() + at, extra.begin(), extra.end());
      std::snprintf(note, sizeof note, "insert %u bytes at %u", n, at);
      break;
    }
    default: {  // bytes removed, never all of them
      const uint32_t n = std::min({1 + pick(rng, 8), len - at, len - 1});
      s.erase(s.begin() + at, s.begin() + at + n);
      std::snprintf(note, sizeof note, "remove %u bytes at %u", n, at);
      break;
    }
  }
  what += (what.empty() ? "" : ", ") + std::string(note);
}

std::vector<Damaged> damaged_copies(const std::vector<uint8_t>& stream, uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Damaged> out;
  for (int i = 0; i < n; ++i) {
    Damaged d{"", stream};
    // Kinds 0..4 one at a time; kind 5: two to four damages of any kind but a cut.
    const int kind = int(pick(rng, 6));
    if (kind < 5) {
      damage_once(d.stream, rng, kind, d.what);
    } else {
      for (uint32_t k = 2 + pick(rng, 3); k > 0; --k) {
        const int sub = int(pick(rng, 4));
        damage_once(d.stream, rng, sub == 2 ? 4 : sub, d.what);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The host build of the decoder over the same coded data, into the region as the board had it.
struct Reference {
  bool ok;
  std::vector<uint8_t> output;
};
Reference reference_decode(const strict::Boot& b) {
  const payload::Header h = *payload::parse_header(b.stream);
  Reference ref{false, b.initial_output};
  std::vector<uint32_t> workspace(lzma_workspace_words(h.lc(), h.lp()));
  const uint8_t* in = b.stream.data() + payload::HEADER_SIZE;
  ref.ok = lzma_decode(in, b.stream.data() + b.stream.size(), ref.output.data(), b.output_size, h.lc(),
                       h.lp(), h.pb(), workspace.data());
  return ref;
}

const std::string& expected_console(Verdict v, bool decoded) {
  switch (v) {
    case Verdict::TooShort: return strict::kTooShort;
    case Verdict::BadProperties: return strict::kBadProperties;
    case Verdict::TooLarge: return strict::kTooLarge;
    case Verdict::Decode: break;
  }
  return decoded ? strict::kSuccess : strict::kDataError;
}

struct Tally {
  int success = 0, data_error = 0, refused = 0, liblzma_agrees = 0;
};

// Boots one payload and holds it to the promise; counts its outcome.
void check_boot(const std::vector<uint8_t>& stream, const std::string& name, strict::Where where, Tally& tally) {
  strict::Boot b = strict::boot(stream, name, where);
  const boardsim::Result& r = b.r;
  EXPECT_TRUE(r.clean()) << strict::describe(r);
  EXPECT_LT(r.stack_depth, LOADER_STACK_SIZE);

  bool decoded = false;
  if (b.verdict == Verdict::Decode) {
    const Reference ref = reference_decode(b);
    decoded = ref.ok;
    // The output region holds exactly what the decoder writes, also when it fails midway.
    EXPECT_TRUE(b.output() == ref.output) << "the output region differs from the decoder's own";
    const lzma_test::LiblzmaResult lib = lzma_test::liblzma_decompress(stream);
    if (ref.ok && lib.ok && lib.output.size() >= b.output_size) {
      EXPECT_TRUE(std::equal(ref.output.begin(), ref.output.end(), lib.output.begin()))
          << "liblzma decodes the same stream into other bytes";
      ++tally.liblzma_agrees;
    }
  }
  ++(b.verdict != Verdict::Decode ? tally.refused : decoded ? tally.success : tally.data_error);

  EXPECT_EQ(r.console, strict::wire(expected_console(b.verdict, decoded))) << strict::describe(r);
  const std::vector<CacheEvent> flush = b.output_flush();
  if (decoded) {
    ASSERT_EQ(r.end, End::KernelEntry) << strict::describe(r);
    // The flush covers the header's size, line by line, and nothing else.
    const uint32_t lines = b.output_size == 0 ? 0 : (b.output_size - 1) / 32 + 1;
    ASSERT_EQ(flush.size(), 2 * size_t(lines));
    for (uint32_t i = 0; i < lines; ++i) {
      EXPECT_EQ(flush[2 * i], (CacheEvent{CacheEvent::WritebackInvD, 0x15, KERNEL_LOAD_ADDR + 32 * i, flush[2 * i].pc}));
      EXPECT_EQ(flush[2 * i + 1], (CacheEvent{CacheEvent::InvalidateI, 0x10, KERNEL_LOAD_ADDR + 32 * i, flush[2 * i + 1].pc}));
    }
  } else {
    ASSERT_EQ(r.end, End::Halt) << strict::describe(r);
    EXPECT_LT(r.pc - b.sym.at("system_halt"), 0x40u) << "halted outside system_halt at " << std::hex << r.pc;
    EXPECT_TRUE(flush.empty()) << "a halt touches no cache line";
  }
}

class DamagedPayload : public testing::TestWithParam<Source> {};

TEST_P(DamagedPayload, EveryDamagedCopyBootsToTheKernelOrHaltsCleanly) {
  const Source& src = GetParam();
  const std::vector<uint8_t> stream = src.make();
  Tally tally;
  {
    SCOPED_TRACE("undamaged");
    Tally control;
    check_boot(stream, std::string(src.name) + "-undamaged", strict::Where::LoadAddress, control);
    ASSERT_EQ(control.success, 1) << "the undamaged stream must boot";
  }
  int i = 0;
  for (const Damaged& d : damaged_copies(stream, src.seed, src.copies)) {
    // Every other copy is placed and entered at the link address, where no read of
    // startup's source is allowed either.
    const strict::Where where = i % 2 ? strict::Where::LinkAddress : strict::Where::LoadAddress;
    SCOPED_TRACE("copy " + std::to_string(i) + (i % 2 ? " at the link address: " : ": ") + d.what);
    check_boot(d.stream, std::string(src.name) + "-" + std::to_string(i), where, tally);
    ++i;
    if (HasFatalFailure()) return;
  }
  std::printf("[ campaign ] %s (%zu-byte stream, seed %u): %d damaged copies: %d done, %d data error, "
              "%d refused by their header; liblzma decodes %d of the done ones to the same bytes\n",
              src.name, stream.size(), src.seed, src.copies, tally.success, tally.data_error,
              tally.refused, tally.liblzma_agrees);
}

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

INSTANTIATE_TEST_SUITE_P(Streams, DamagedPayload, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& p) { return std::string(p.param.name); });

}  // namespace
