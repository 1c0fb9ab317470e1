// Booting real loader images on the simulated board, for the end-to-end tests: build an
// image from a payload, boot it, and keep the board for reading memory afterwards.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/support/loader_console/loader_console.h"
#include "tests/support/images/images.h"
#include "tools/elf32.h"

namespace e2e {

struct Boot {
  imagebuild::Products image;
  std::map<std::string, uint32_t> sym;
  std::vector<uint8_t> stream;
  std::unique_ptr<boardsim::Board> board;
  boardsim::Result r;

  uint32_t word(uint32_t addr) const { return board->read_word(addr); }
  std::vector<uint8_t> read(uint32_t addr, uint32_t n) const { return board->read(addr, n); }
};

// Builds the loader with `stream` as its payload (checks on unless `checked` is false) in
// a folder named `name`, and boots it with `options`.
inline Boot boot(const std::vector<uint8_t>& stream, const std::string& name,
                 boardsim::Options options = {}, bool checked = true) {
  Boot b;
  imagebuild::Config c = images::loader();
  c.check = checked;
  b.stream = stream;
  b.image = images::build(c, stream, name);
  b.sym = elf32::read(b.image.linked).symbol_map();
  b.board = std::make_unique<boardsim::Board>(options);
  b.board->load_image_file(b.image.elf);
  b.board->load_symbols(b.image.linked);
  b.r = b.board->run();
  return b;
}

using loader_console::kBanner;
using loader_console::wire;

// The cache events after startup's own flush (which ends with its one sync).
inline std::vector<boardsim::CacheEvent> output_flush(const boardsim::Result& r) {
  std::vector<boardsim::CacheEvent> after;
  bool seen_sync = false;
  for (const auto& e : r.cache) {
    if (seen_sync) after.push_back(e);
    if (e.kind == boardsim::CacheEvent::Sync) seen_sync = true;
  }
  return after;
}

}  // namespace e2e
