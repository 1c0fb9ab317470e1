// The raw image of the loader as shipped: its routines, the read-only data (the zero word,
// then every message text on a 4-byte boundary and nothing else), the payload right after
// it, and code that never touches gp, k0 or k1.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <set>

#include "boot/memory_map.h"
#include "tests/support/images/images.h"
#include "tools/elf32.h"

namespace {

struct Loader {
  imagebuild::Products p;
  elf32::File linked;
  std::vector<uint8_t> bin;
  uint32_t sym(const char* n) const { return *linked.symbol(n); }
};

const Loader& loader() {
  static const Loader l = [] {
    Loader x;
    x.p = images::build(images::loader(), images::fake_stream(300), "loader-layout");
    x.linked = elf32::read(x.p.linked);
    x.bin = images::read_file(x.p.bin);
    return x;
  }();
  return l;
}

TEST(LoaderImage, StartupFirstThenEveryRoutineInTheCode) {
  const Loader& l = loader();
  EXPECT_EQ(l.sym("startup"), LOADER_ADDR);
  for (const char* name : {"unpack_and_start", "unpack_kernel", "stream_read_byte", "flush_kernel_caches",
                           "data_error_exit", "system_halt", "lzma_decode", "console_printf", "lp_Print",
                           "console_write", "console_putc", "format_number"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(l.linked.symbol(name));
    EXPECT_GT(l.sym(name), LOADER_ADDR);
    EXPECT_LT(l.sym(name), l.sym("_rodata_start"));
  }
}

TEST(LoaderImage, ReadOnlyDataIsTheZeroWordThenTheTextsEachOnAWordBoundary) {
  const Loader& l = loader();
  const uint32_t ro = l.sym("_rodata_start"), data = l.sym("_lzma_data_start");
  ASSERT_EQ(ro % 4, 0u);
  ASSERT_EQ(data % 4, 0u);
  const uint8_t* b = l.bin.data() + (ro - LOADER_ADDR);
  const uint32_t size = data - ro;
  ASSERT_GE(size, 4u);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);

  // Walk the texts: each starts on a word boundary, ends in its NUL, and zeros fill the
  // rest of its last word. Nothing else lies between the zero word and the payload.
  std::multiset<std::string> found;
  for (uint32_t at = 4; at < size;) {
    std::string text(reinterpret_cast<const char*>(b + at));
    ASSERT_FALSE(text.empty()) << "an empty word at offset " << at;
    ASSERT_LE(at + text.size() + 1, size);
    found.insert(text);
    at += uint32_t(text.size()) + 1;
    for (; at % 4; ++at) ASSERT_EQ(b[at], 0) << "fill at offset " << at;
  }
  const std::multiset<std::string> expected = {
      "fatal error in lp_Print!",
      "\n\nTovrisk kernel loader for AR7XXX/AR9XXX\n",
      "Single-pass LZMA unpacker, straight to RAM\n",
      "Incorrect LZMA stream properties!\n",
      "\nSystem halted!\n",
      "Decompressing kernel... ",
      "done!\n",
      "failed, ",
      "data error!\n",
      "Starting kernel at %08x...\n\n",
      // The run-time guards' own texts.
      "LZMA stream shorter than its header!\n",
      "Kernel too large for the room below the loader!\n",
  };
  EXPECT_EQ(found, expected);
}

TEST(LoaderImage, NoInstructionUsesGpK0OrK1) {
  const Loader& l = loader();
  const std::string cmd = images::objdump_path() + " -d --no-show-raw-insn -j .text " + l.p.linked;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  const std::regex reserved(R"(\b(gp|k0|k1)\b)");
  std::array<char, 512> line;
  int instructions = 0;
  while (fgets(line.data(), int(line.size()), p)) {
    std::string s = line.data();
    if (s.find(":\t") == std::string::npos) continue;  // only instruction lines
    ++instructions;
    EXPECT_FALSE(std::regex_search(s, reserved)) << s;
  }
  pclose(p);
  // The whole code was read: every word from startup to the read-only data.
  EXPECT_EQ(instructions, int((l.sym("_rodata_start") - LOADER_ADDR) / 4));
}

}  // namespace
