// mkimage: the image build's command. Takes a raw kernel (made into an LZMA payload with
// the exact size in its header) or a ready payload stream, refuses every payload that breaks
// a limit of the memory map, and writes loader.elf, loader.bin, loader-linked.elf,
// loader.map, loader.dis and loader.sym into the output folder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "boot/memory_map.h"
#include "tools/image_build.h"
#include "tools/payload.h"

namespace {

// Turns option and value pairs into settings, obtains one payload stream from them and hands it
// with the configuration to imagebuild::build. Parsing finishes before any input is read, so the
// order of options doesn't matter. The helpers throw on an unreadable file or a bad number, and
// main's handlers turn exceptions into exit statuses. A script can tell the outcomes apart: 0 for
// success, 1 for a refusal, 2 for another error, 64 for wrong usage.
int usage() {
  std::cerr << "usage: mkimage (--kernel FILE | --payload FILE) [--out DIR]\n"
               "               [--lc N] [--lp N] [--pb N] [--dict BYTES] [--ram BYTES]\n"
               "  --kernel   a raw kernel image; made into an LZMA stream (defaults: lc 1, lp 2,\n"
               "             pb 2, dictionary 8 MiB) with its exact size in the header\n"
               "  --payload  a ready LZMA stream (13-byte header, then the coded data)\n"
               "  --out      output folder (default build/image)\n"
               "  --ram      the board's RAM in bytes, for the workspace check (default "
            << imagebuild::default_config().ram_size << ")\n"
               "  --objects  comma-separated firmware objects to link instead of the loader's\n"
               "             own (startup's first), e.g. for test images\n";
  return 64;
}

// Binary mode keeps the bytes unaltered. An empty file gives an empty vector, not an error.
std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x1000" gives 4096 and "010"
// gives 8. Trailing text such as "8M" leaves *end nonzero and throws; a value too big for strtoull
// saturates and fails the 32-bit test.
uint32_t number(const char* s) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 0);
  if (!*s || *end || v > 0xFFFFFFFFull) throw std::invalid_argument(std::string("not a number: ") + s);
  return uint32_t(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernel, stream_file, out = "build/image";
  payload::Params params;
  imagebuild::Config config = imagebuild::default_config();
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Each option takes a value, so a last argument standing alone gets the usage text, whatever
      // it is.
      if (i + 1 >= argc) return usage();
      const char* v = argv[++i];
      if (a == "--kernel") kernel = v;
      else if (a == "--payload") stream_file = v;
      else if (a == "--out") out = v;
      else if (a == "--lc") params.lc = number(v);
      else if (a == "--lp") params.lp = number(v);
      else if (a == "--pb") params.pb = number(v);
      else if (a == "--dict") params.dict = number(v);
      else if (a == "--ram") config.ram_size = number(v);
      else if (a == "--objects") {
        // The list replaces the default objects, and a repeated --objects replaces the earlier
        // one.
        config.objects.clear();
        std::string list = v;
        // Empty items are skipped: "a.o,,b.o" has commas at 3 and 4, so the second round finds
        // next == pos and adds nothing.
        for (size_t pos = 0, next; pos <= list.size(); pos = next + 1) {
          next = list.find(',', pos);
          if (next == std::string::npos) next = list.size();
          if (next > pos) config.objects.push_back(list.substr(pos, next - pos));
        }
      }
      else return usage();
    }
    // Equal means both or neither were given; exactly one input must be named.
    if (kernel.empty() == stream_file.empty()) return usage();

    std::vector<uint8_t> stream;
    if (!kernel.empty()) {
      std::vector<uint8_t> k = slurp(kernel);
      // A kernel too large for the output region is refused before the slow compression.
      if (k.size() > MAX_KERNEL_SIZE)
        throw imagebuild::Refusal("the kernel is " + std::to_string(k.size()) + " bytes; at most " +
                                  std::to_string(MAX_KERNEL_SIZE) + " fit below LOADER_ADDR");
      stream = payload::compress(k, params);
    } else {
      // The stream is taken as it stands; --lc, --lp, --pb and --dict have no effect here.
      stream = slurp(stream_file);
    }
    imagebuild::Products p = imagebuild::build(config, stream, out);
    std::printf("mkimage: %s: %zu-byte payload, image %u bytes, _bss_start 0x%08x, _stack_top 0x%08x\n",
                p.elf.c_str(), stream.size(), p.layout.lzma_data_end - LOADER_ADDR,
                p.layout.bss_start, p.layout.stack_top);
    return 0;
  } catch (const imagebuild::Refusal& r) {
    // A refusal may hold several lines, and each gets its own prefix; a trailing newline adds no
    // blank one.
    std::string all = r.what();
    for (size_t pos = 0, next; pos < all.size(); pos = next + 1) {
      next = all.find('\n', pos);
      if (next == std::string::npos) next = all.size();
      std::cerr << "mkimage: refused: " << all.substr(pos, next - pos) << "\n";
    }
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "mkimage: " << e.what() << "\n";
    return 2;
  }
}
