// The cross-compiled decoder (fw/unpack/lzma_decode.cpp.o) makes no call: its decoding loop
// is expanded in place, and it uses no library routine (memset, memcpy, __mulsi3...).
// Reads the object's disassembly and relocations from the MIPS objdump the build found.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) throw std::runtime_error("popen " + cmd);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p.get())) out.append(buf, n);
  return out;
}

// Mnemonics of lzma_decode's instructions, in order.
std::vector<std::string> decoder_mnemonics() {
  const std::string dis =
      run(std::string(FW_OBJDUMP) + " -d --no-show-raw-insn " + LZMA_FW_OBJECT);
  std::istringstream lines(dis);
  std::vector<std::string> mnemonics;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(">:") != std::string::npos) {  // "00000000 <symbol>:"
      inside = line.find("<lzma_decode>:") != std::string::npos;
      continue;
    }
    // Instruction lines: "  1c:\tmnemonic\toperands"
    std::istringstream fields(line);
    std::string address, mnemonic;
    if (inside && fields >> address >> mnemonic && address.back() == ':')
      mnemonics.push_back(mnemonic);
  }
  return mnemonics;
}

TEST(TargetCode, LzmaDecodeMakesNoCall) {
  const std::vector<std::string> mnemonics = decoder_mnemonics();
  ASSERT_GT(mnemonics.size(), 200u) << "lzma_decode not found in " << LZMA_FW_OBJECT;
  const std::set<std::string> calls = {"jal",    "jalr",    "jalr.hb", "jalx", "bal",
                                       "bgezal", "bltzal",  "bgezall", "bltzall", "balc",
                                       "jialc"};
  for (const std::string& m : mnemonics) EXPECT_EQ(calls.count(m), 0u) << m;
  // Exactly one return, the jr ra at its end.
  EXPECT_EQ(std::count(mnemonics.begin(), mnemonics.end(), "jr"), 1);
}

TEST(TargetCode, ObjectReferencesNoOtherSymbol) {
  const std::string relocs = run(std::string(FW_OBJDUMP) + " -r " + LZMA_FW_OBJECT);
  // Only the debug-procedure table (.pdr) may point at lzma_decode itself.
  std::istringstream lines(relocs);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("RELOCATION RECORDS FOR [", 0) == 0) section = line;
    else if (line.find("R_MIPS_") != std::string::npos && section.find(".pdr") == std::string::npos)
      ADD_FAILURE() << section << ": " << line;
  }
}

}  // namespace
