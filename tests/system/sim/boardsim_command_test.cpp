// boardsim as a new user meets it, on real images: the image file alone boots as it does with
// the loader as linked beside it; the symbols of another image are refused; an image that
// restarts itself for ever runs to its budget; every bad option or file is one sentence with
// its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "boot/memory_map.h"
#include "sim/board.h"
#include "tests/support/images/images.h"
#include "tests/support/images/mkimage_run.h"
#include "tools/payload.h"

namespace {

namespace fs = std::filesystem;
using boardsim::End;

const std::string kDefault = DEFAULT_IMAGE_DIR;  // the image `make run` boots

images::Run boardsim(const std::vector<std::string>& args) { return images::run_program(BOARDSIM, args); }

// The one summary line (the last line on stderr).
std::string summary(const std::string& err) {
  const std::string text = err.substr(0, err.find_last_not_of('\n') + 1);
  return text.substr(text.rfind('\n') + 1);  // npos + 1: the whole text
}

// The loader with a payload of an empty kernel: it decodes nothing and jumps to 0x80060000,
// where its own first copy still lies, and so starts again, for ever.
const imagebuild::Products& restarting_image() {
  static const imagebuild::Products p = [] {
    imagebuild::Config c = images::loader();
    c.check = false;  // the command refuses such a kernel; the board must still survive it
    return images::build(c, payload::compress({}, {}), "restarting");
  }();
  return p;
}

// The image file alone: without the linked ELF the CACHE and SYNC instructions are found as
// they run, so the boot is the same, event for event, and no coherence fault is invented.
TEST(BoardsimImageAlone, BootsTheSameAsWithTheLinkedElf) {
  boardsim::Result with, without;
  {
    boardsim::Board b;
    b.load_image_file(kDefault + "/loader.elf");
    b.load_symbols(kDefault + "/loader-linked.elf");
    with = b.run();
  }
  {
    boardsim::Board b;
    b.load_image_file(kDefault + "/loader.elf");
    without = b.run();
  }
  ASSERT_EQ(with.end, End::KernelEntry) << with.end_detail;
  EXPECT_EQ(without.end, End::KernelEntry) << without.end_detail;
  EXPECT_EQ(without.instructions, with.instructions);
  EXPECT_EQ(without.console, with.console);
  EXPECT_GT(with.cache.size(), 100u);  // startup's flush and the kernel's
  EXPECT_EQ(without.cache, with.cache);
  EXPECT_TRUE(without.coherence_faults.empty());

  // The command: the same console and exit status, one line that says which checks are off.
  const std::string alone = images::fresh_dir("image-alone");
  fs::copy_file(kDefault + "/loader.elf", alone + "/loader.elf");
  const images::Run linked = boardsim({kDefault + "/loader.elf"});
  for (const std::vector<std::string>& args : {std::vector<std::string>{alone + "/loader.elf"},
                                               {"--no-symbols", kDefault + "/loader.elf"}}) {
    SCOPED_TRACE(args.front());
    const images::Run r = boardsim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, linked.out);
    EXPECT_TRUE(images::has_line(r.err, "boardsim: *: the store, load and stack checks are off (they need the "
                                        "loader as linked, --symbols FILE)*"))
        << r.err;
    EXPECT_TRUE(images::has_line(summary(r.err), "kernel entered at 0x80060000 after " +
                                                     std::to_string(with.instructions) + " instructions; " +
                                                     std::to_string(with.cache.size()) + " cache/sync ops"))
        << r.err;
  }
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err.find("checks are off"), std::string::npos) << linked.err;
}

// Restarting for ever makes Unicorn translate the loader again and again; the run still
// ends at its budget with its summary (it crashed past some 20,000 restarts), and a budget
// that ends inside the restart loop stops at exactly that many instructions.
TEST(BoardsimRestartingImage, RunsToItsBudget) {
  const imagebuild::Products& p = restarting_image();
  for (uint64_t budget : {1000ull, 50000ull, 100000ull, 2000000ull}) {
    SCOPED_TRACE(budget);
    boardsim::Options o;
    o.run_kernel = true;
    o.budget = budget;
    boardsim::Board b(o);
    b.load_image_file(p.elf);
    b.load_symbols(p.linked);
    const boardsim::Result r = b.run();
    EXPECT_EQ(r.end, End::Budget) << r.end_detail;
    EXPECT_EQ(r.instructions, budget);
    EXPECT_EQ(r.kernel_entry.has_value(), budget >= 50000);
  }

  const images::Run r = boardsim({"--run-kernel", "--budget", "1200000000", p.elf});
  EXPECT_EQ(r.status, 4) << summary(r.err);
  EXPECT_TRUE(images::has_line(summary(r.err), "boardsim: kernel entered at 0x80060000 after * instructions; then "
                                               "budget of 1200000000 instructions used up after 1200000000 in all;*"))
      << summary(r.err);
  size_t restarts = 0;
  for (size_t at = 0; (at = r.out.find("Starting kernel at 80060000...", at)) != std::string::npos; ++at) ++restarts;
  EXPECT_GT(restarts, 25000u);
}

struct Row {
  std::string name;
  std::vector<std::string> args;
  int status;         // how the run ended, 64 usage, 66 unreadable
  std::string said;   // a line of stderr holds "boardsim: " + this ('*': any text)
  bool root_passes = false;  // a permission that root has anyway: the row is skipped
};

TEST(BoardsimCommand, EveryBadArgumentIsOneSentenceWithItsExitStatus) {
  const std::string dir = images::fresh_dir("boardsim-command");
  const std::string img = kDefault + "/loader.elf", missing = dir + "/nothere.elf";
  const std::string text = dir + "/notes.txt", unreadable = dir + "/unreadable.elf";
  images::write_file(text, std::vector<uint8_t>{'h', 'i', '\n'});
  fs::copy_file(img, unreadable);
  ::chmod(unreadable.c_str(), 0);
  const std::string other = restarting_image().linked;
  const std::string range32 = "0 to 0xffffffff";
  const std::string ram = "a multiple of 4096 from 4096 to 402653184 bytes (384 MiB: the SoC's registers begin at "
                          "physical 0x18000000), not ";
  const std::string args4 = "--args must be four numbers (0 to 0xffffffff) separated by commas, not ";
  const std::vector<Row> rows = {
      // Numbers: the option, its range, the text as given.
      {"budget-negative", {"--budget", "-1", img}, 64,
       "--budget must be a number of instructions, 1 to 18446744073709551615, not -1"},
      {"budget-zero", {"--budget", "0", img}, 64, "--budget must be * not 0"},
      {"budget-too-big", {"--budget", "18446744073709551616", img}, 64, "--budget must be * not 18446744073709551616"},
      {"budget-missing", {img, "--budget"}, 64, "--budget needs a value"},
      {"uart-busy-negative", {"--uart-busy", "-1", img}, 64,
       "--uart-busy must be a number of reads, 0 to 1000000, not -1"},
      {"uart-busy-too-big", {"--uart-busy", "1000001", img}, 64, "--uart-busy must be * not 1000001"},
      {"ram-not-pages", {"--ram", "5000", img}, 64, "--ram must be " + ram + "5000"},
      {"ram-past-the-registers", {"--ram", "0x18001000", img}, 64, "--ram must be " + ram + "0x18001000"},
      {"ram-not-a-number", {"--ram", "64M", img}, 64, "--ram must be " + ram + "64M"},
      {"stop-at-past-32-bits", {"--stop-at", "0x100000000", img}, 64,
       "--stop-at must be an address, " + range32 + ", not 0x100000000"},
      {"status-not-a-number", {"--status", "kernel", img}, 64, "--status must be a 32-bit value, " + range32 + ", not kernel"},
      {"config-past-32-bits", {"--config", "4294967296", img}, 64, "--config must be * not 4294967296"},
      {"args-five", {"--args", "1,2,3,4,5", img}, 64, args4 + "5 value(s): 1,2,3,4,5"},
      {"args-three", {"--args", "1,2,3", img}, 64, args4 + "3 value(s): 1,2,3"},
      {"args-empty-item", {"--args", "1,,3,4", img}, 64, args4 + "1,,3,4 (value 2: empty)"},
      {"args-past-32-bits", {"--args", "1,2,3,0x100000000", img}, 64, args4 + "1,2,3,0x100000000 (value 4: 0x100000000)"},
      // The command line itself.
      {"no-image", {}, 64, "give the image file to boot, e.g. build/image/loader.elf"},
      {"unknown-option", {"--frob", img}, 64, "unknown option --frob"},
      {"two-images", {img, img}, 64, "one image file only, not " + img + " and " + img},
      {"symbols-and-no-symbols", {"--symbols", other, "--no-symbols", img}, 64,
       "give --symbols or --no-symbols, not both"},
      // Files: the system's reason, once prefixed.
      {"image-missing", {missing}, 66, "cannot read " + missing + ": No such file or directory"},
      {"image-is-a-folder", {dir}, 66, "cannot read " + dir + ": Is a directory"},
      {"image-unreadable", {unreadable}, 66, "cannot read " + unreadable + ": Permission denied", true},
      {"image-not-an-elf", {text}, 66, text + ": not an ELF file"},
      {"symbols-missing", {"--symbols", missing, img}, 66, "cannot read " + missing + ": No such file or directory"},
      {"symbols-of-another-image", {"--symbols", other, img}, 66,
       other + " is the loader as linked for another image: its bytes differ from the image's at offset 0x*"},
      {"image-outside-the-ram", {"--ram", "4096", img}, 66, "0x80060000+* does not lie in the board's 4096-byte RAM"},
      // The edges of the ranges run.
      {"largest-ram", {"--ram", "0x18000000", img}, 0, "kernel entered at 0x80060000*"},
      {"four-args", {"--args", "0,0xffffffff,2,3", img}, 0, "kernel entered at 0x80060000*"},
      {"small-budget", {"--budget", "1", img}, 4, "budget of 1 instructions used up after 1 instructions*"},
      {"help", {"--help"}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.root_passes && ::geteuid() == 0) {
      std::cout << "[ skipped row ] " << row.name << ": root reads a file whatever its permissions\n";
      continue;
    }
    const images::Run r = boardsim(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err.find("boardsim: boardsim:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("boardsim: stray "), std::string::npos) << r.err;
    if (row.said.empty()) {
      EXPECT_NE(r.out.find("usage: boardsim [options] loader.elf"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("64  usage error"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_TRUE(images::has_line(r.err, "boardsim: " + row.said)) << r.err;
    if (row.status == 64) {
      EXPECT_EQ(r.err, "boardsim: " + r.err.substr(10, r.err.find('\n') - 10) + "\n(boardsim --help lists the options)\n");
      EXPECT_EQ(r.out, "");
    }
    if (row.status == 66) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

}  // namespace
