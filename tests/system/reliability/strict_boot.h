// Boots one payload in the real loader on the simulated board with every load and store
// checked against the regions that the loader may touch for exactly that payload, as
// tight as the memory map allows, and says what the loader must print for it.
//
// Writes: startup's copy at LOADER_ADDR (only when it runs elsewhere), unpack_state and the
// stack, and, only when the header lets the decoding run, the output region of the
// header's size and the probability workspace of its lc and lp. Reads: the code, the texts
// and the payload up to _lzma_data_end (not the gap before _bss_start), unpack_state, the
// stack, that workspace and output region, and, at the load address, startup's source.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/loader_console/loader_console.h"
#include <vector>

#include "sim/board.h"
#include "tools/image_build.h"

namespace strict {

// Where the firmware placed the image and entered it.
enum class Where { LoadAddress, LinkAddress };

// What the loader makes of a payload's header, judged as the loader judges it.
enum class Verdict {
  Decode,         // the decoding runs: "done!" and the kernel, or "data error!" and a halt
  TooShort,       // fewer than 13 bytes
  BadProperties,  // properties byte 225 or more
  TooLarge,       // low word of the size above the room below the loader
};
Verdict verdict(const std::vector<uint8_t>& stream);

// The whole console text (before the UART's carriage returns) for each ending.
using loader_console::kBadProperties;
using loader_console::kDataError;
using loader_console::kSuccess;
using loader_console::kTooLarge;
using loader_console::kTooShort;

struct Boot {
  imagebuild::Products image;
  std::map<std::string, uint32_t> sym;
  std::vector<uint8_t> stream;
  Where where = Where::LoadAddress;
  Verdict verdict = Verdict::Decode;
  uint32_t output_size = 0;      // the output region allowed (0 unless the decoding runs)
  uint32_t workspace_bytes = 0;  // the workspace allowed (0 unless the decoding runs)
  std::vector<uint8_t> initial_output;  // what the output region held before the boot
  std::unique_ptr<boardsim::Board> board;
  boardsim::Result r;

  std::vector<uint8_t> output() const { return read_output(output_size); }
  std::vector<uint8_t> read_output(uint32_t n) const { return board->read(0x80060000u, n); }
  uint32_t word(uint32_t addr) const { return board->read_word(addr); }
  // The cache operations of the output flush: all of them at the link address, where
  // startup makes none; otherwise those after the sync that ends startup's flush.
  std::vector<boardsim::CacheEvent> output_flush() const;
};

// Builds the loader with `stream` as its payload (past the image build's refusals unless
// `checked`), in a folder named `name`, and boots it with the strict regions and reads
// checked. `options` may set anything but the regions and check_reads.
Boot boot(const std::vector<uint8_t>& stream, const std::string& name, Where where,
          boardsim::Options options = {}, bool checked = false);

// One line on what went wrong, for failure messages: the end and the first stray accesses.
std::string describe(const boardsim::Result& r);

using loader_console::wire;

}  // namespace strict
