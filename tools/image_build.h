// The image build: payload checks, the link at LOADER_ADDR, the raw image and the image
// file. Used by the mkimage command and by tests (which may switch the checks off to make
// hostile images on purpose).
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/payload.h"

namespace imagebuild {

struct Toolchain {
  std::string ld, objcopy, objdump, nm;
};

struct Config {
  Toolchain tools;
  std::string loader_script;          // preprocessed boot/loader.ld
  std::string image_script;           // preprocessed boot/image.ld
  std::vector<std::string> objects;   // firmware objects and archives, startup's first
  uint32_t ram_size = 64u << 20;      // the board's RAM, from physical 0
  bool check = true;                  // refuse payloads that break a limit of the memory map
  bool decode = true;                 // with check: also decode the payload as the board will
                                      // and refuse one that fails (off only for test images
                                      // whose payload is never decoded)
  bool listings = true;               // write the disassembly and the symbol listing
};

// The build's defaults, as configured by CMake (toolchain, scripts, the loader's objects).
Config default_config();

// Where everything lands for a payload of a given length, by the rules of the memory map.
struct Layout {
  uint32_t lzma_data_start, lzma_data_end, bss_start, bss_end, stack_top;
  uint32_t copy_end;        // KERNEL_LOAD_ADDR + (bss_start - LOADER_ADDR): what startup copies
  uint64_t workspace_end;   // stack_top + the workspace for the header's lc and lp
  uint64_t ram_end;         // kseg0 address one past the board's RAM
};

// A payload that breaks a limit; what() names the limit and the numbers.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Verdict {
  std::vector<std::string> refusals;  // every limit the payload breaks, one sentence each
  std::vector<std::string> notes;     // what is worth knowing about a payload that fits
};

// The payload against the layout's limits, and (when `decode` is set and no limit is broken)
// decoded as the board will run it.
Verdict check(std::span<const uint8_t> stream, const Layout& layout, bool decode = true);

struct Products {
  std::string elf, bin, linked, map;
  Layout layout;
  std::vector<std::string> notes = {};  // check()'s notes
};

// Builds loader.elf, loader.bin, loader-linked.elf, loader.map, payload.lzma (and loader.dis,
// loader.sym) in out_dir, all in a scratch folder inside it first: out_dir receives the whole
// new set or keeps what it held, and a refused or failed build leaves it as it was (a folder
// it had to make is removed again). Throws Refusal when config.check is set and the payload
// breaks a limit, and std::runtime_error when a tool or a write fails.
Products build(const Config& config, std::span<const uint8_t> stream, const std::string& out_dir);

}  // namespace imagebuild
