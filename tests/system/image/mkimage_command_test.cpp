// mkimage as a new user meets it: every kernel or payload file that cannot make a working
// image, every bad option and every unreadable input is one sentence that names what is wrong
// and the limit, with its own exit status, and leaves no output folder behind; the inputs
// right beside them build. Each row runs the command as a user does.
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "lzma_writer/lzma_writer.h"
#include "tests/support/images/images.h"
#include "tests/support/images/mkimage_run.h"
#include "tools/payload.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A .lzma or .xz file as the xz tools make them (unknown size in the .lzma header).
Bytes liblzma_file(const Bytes& data, bool xz) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  if ((xz ? lzma_easy_encoder(&strm, 6, LZMA_CHECK_CRC64) : lzma_alone_encoder(&strm, &opt)) != LZMA_OK)
    throw std::runtime_error("liblzma encoder");
  Bytes out(data.size() + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("liblzma encode");
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

enum class Said { OnStderr, OnStdout };

struct Row {
  std::string name;
  std::vector<std::string> args;   // --out <a fresh folder> is added unless the row gives --out
  int status;                      // 0 built, 1 refused, 2 failed, 64 usage, 66 no input
  std::string said;                // a line of the output holds "mkimage: " + this ('*': any text)
  Said where = Said::OnStderr;
  images::Limits limits = {};
  bool root_passes = false;        // a permission that root has anyway: the row is skipped
};

const std::set<std::string> kProducts{"loader.elf",  "loader.bin", "loader-linked.elf", "loader.map",
                                      "loader.dis",  "loader.sym", "payload.lzma"};

TEST(MkimageCommand, EveryBadInputIsOneSentenceWithItsExitStatusAndLeavesNoOutput) {
  const std::string dir = images::fresh_dir("command");
  auto file = [&](const std::string& name, const Bytes& bytes) {
    images::write_file(dir + "/" + name, bytes);
    return dir + "/" + name;
  };
  const std::string kernel = images::test_kernel_path();
  const Bytes kernel_bytes = images::read_file(kernel);
  const Bytes stream = payload::compress(kernel_bytes, {});

  // Where a damaged stream stops, from the writer's own count of the bytes a decoder takes:
  // a stream cut to `cut` coded bytes fails in the first literal that needs one more.
  lzma_test::LzmaWriter lit(1, 2, 2);
  std::vector<size_t> read_after;
  for (uint32_t i = 0; i < 3000; ++i) {
    lit.literal(uint8_t(i * 2654435761u >> 24));
    read_after.push_back(lit.decoder_bytes_read());
  }
  const Bytes whole = lit.stream();
  const size_t cut = (whole.size() - 13) / 2;
  const size_t fails_in = size_t(std::upper_bound(read_after.begin(), read_after.end(), cut) - read_after.begin());
  lzma_test::LzmaWriter far(1, 2, 2);
  far.literals("ab");
  far.match(3, 5);  // reaches before the first byte
  const size_t far_read = far.decoder_bytes_read();
  const Bytes far_stream = far.stream(7);
  Bytes garbage = lzma_test::lzma_header(0x5d, 1u << 23, 4096);
  for (uint32_t i = 0; i < 2000; ++i) garbage.push_back(i == 0 ? 0 : uint8_t(i * 2246822519u >> 13));
  // A linked MIPS program, as a vmlinux is; and one with more bytes after it, as a raw image
  // may be (the kernel-like payload is so made): that one is no ELF file as a whole.
  const Bytes elf = images::read_file(images::build(images::startup_only(), images::fake_stream(64), "an-elf").linked);
  Bytes lookalike = lzma_test::lzma_header(0x5d, 1u << 23, 4096);  // but its next byte is not 0
  lookalike.insert(lookalike.end(), {0x3c, 0x18, 0xb8, 0x02});

  const std::string vmlinux = file("vmlinux", elf), xz = file("kernel.xz", liblzma_file(kernel_bytes, true));
  const std::string truncated = file("truncated.lzma", lzma_test::cut(whole, 13 + cut));
  const std::string unreadable = file("unreadable", stream);
  ::chmod(unreadable.c_str(), 0);
  const std::string missing = dir + "/no-such-file";
  const std::string coded = std::to_string(whole.size() - 13), n = std::to_string(stream.size() - 13);

  const Row rows[] = {
      // Kernel files: too small to hold an instruction, or plainly something else.
      {"kernel-empty", {"--kernel", file("empty", {})}, 1,
       "refused: the kernel " + dir + "/empty is 0 bytes; a kernel needs at least one 4-byte instruction word"},
      {"kernel-3-bytes", {"--kernel", file("three", {1, 2, 3})}, 1, "refused: the kernel " + dir + "/three is 3 bytes"},
      {"kernel-4-bytes", {"--kernel", file("four", {0, 0, 0, 0})}, 0, ""},
      {"kernel-elf", {"--kernel", vmlinux}, 1,
       "refused: " + vmlinux + " is an ELF file (a vmlinux?), not a raw kernel image: the loader copies the "
       "kernel's bytes to KERNEL_LOAD_ADDR and jumps to the first; make the raw image with "
       "`mips-linux-gnu-objcopy -O binary " + vmlinux + " " + vmlinux + ".bin` and give that"},
      {"kernel-starting-with-an-elf-file", {"--kernel", file("elf-and-more", lzma_test::appended(elf, Bytes(64, 1)))}, 0, ""},
      {"kernel-is-a-payload", {"--kernel", file("payload.lzma", stream)}, 1,
       "refused: " + dir + "/payload.lzma looks like an LZMA stream (a .lzma header: lc 1, lp 2, pb 2, dictionary "
       "8388608 bytes), not a raw kernel: give it as --payload (PAYLOAD= with make) to use it as it is"},
      {"kernel-is-a-lzma-file", {"--kernel", file("kernel.lzma", liblzma_file(kernel_bytes, false))}, 1,
       "refused: " + dir + "/kernel.lzma looks like an LZMA stream (a .lzma header: lc 3, lp 0, pb 2"},
      {"kernel-is-an-xz-file", {"--kernel", xz}, 1,
       "refused: " + xz + " is an .xz file, not a raw kernel, and the loader takes LZMA streams only in the "
       ".lzma form: unpack it (xz -dk " + xz + ") and give the raw kernel"},
      {"kernel-like-a-header-but-not", {"--kernel", file("lookalike", lookalike)}, 0, ""},
      // Payloads the loader's decoder cannot decode, and one with bytes it never reads.
      {"payload-truncated", {"--payload", truncated}, 1,
       "refused: the payload does not decode: the loader's decoder fails after " + std::to_string(fails_in) +
           " of the 3000 output bytes its header states, having read " + std::to_string(cut) + " of " +
           std::to_string(cut) + " coded bytes: the coded data ends too soon (a stream cut short?); the board "
           "would halt with \"data error!\""},
      {"payload-header-alone", {"--payload", file("header", lzma_test::cut(stream, 13))}, 1,
       "refused: the payload is its 13-byte header alone: it holds no coded data, and the decoder needs at least "
       "5 to start; the board would halt with \"data error!\""},
      {"payload-4-coded-bytes", {"--payload", file("four-coded", lzma_test::cut(stream, 17))}, 1,
       "refused: the payload holds 4 coded bytes after its 13-byte header, and the decoder needs at least 5"},
      {"payload-distance-beyond-output", {"--payload", file("far", far_stream)}, 1,
       "refused: the payload does not decode: the loader's decoder fails after 2 of the 7 output bytes its header "
       "states, having read " + std::to_string(far_read) + " of " + std::to_string(far_stream.size() - 13) +
           " coded bytes: the coded data is no valid LZMA stream there"},
      {"payload-garbage-after-a-plausible-header", {"--payload", file("garbage", garbage)}, 1,
       "refused: the payload does not decode: the loader's decoder fails after * of the 4096 output bytes its "
       "header states, having read * of 2000 coded bytes: *; the board would halt with \"data error!\""},
      {"payload-with-bytes-never-read", {"--payload", file("trailing", lzma_test::appended(stream, Bytes(100, 0)))}, 0,
       "note: the payload's last 100 of its " + std::to_string(stream.size() - 13 + 100) +
           " coded bytes are never read: the decoder has all " + std::to_string(kernel_bytes.size()) +
           " output bytes after the first " + n},
      {"payload-whole", {"--payload", file("whole", whole)}, 0, ""},
      {"payload-is-an-xz-file", {"--payload", xz}, 1,
       "refused: the payload is an .xz file; the loader takes LZMA streams only in the .lzma form"},
      {"payload-is-an-elf-file", {"--payload", vmlinux}, 1,
       "refused: the payload is an ELF file, not an LZMA stream: make the raw kernel image"},
      // Settings out of range, not numbers, or a combination liblzma's encoder cannot make.
      {"lc-9", {"--kernel", kernel, "--lc", "9"}, 64, "--lc must be 0 to 8 (lc + lp <= 4 with liblzma's encoder), not 9"},
      {"lc-not-a-number", {"--kernel", kernel, "--lc", "two"}, 64, "--lc must be 0 to 8 (lc + lp <= 4 with liblzma's encoder), not two"},
      {"lc-empty", {"--kernel", kernel, "--lc", ""}, 64, "--lc must be 0 to 8 (lc + lp <= 4 with liblzma's encoder), not empty"},
      {"lp-5", {"--kernel", kernel, "--lc", "0", "--lp", "5"}, 64, "--lp must be 0 to 4 (lc + lp <= 4 with liblzma's encoder), not 5"},
      {"pb-5", {"--kernel", kernel, "--pb", "5"}, 64, "--pb must be 0 to 4, not 5"},
      {"pb-negative", {"--kernel", kernel, "--pb", "-1"}, 64, "--pb must be 0 to 4, not -1"},
      {"lc-4-lp-1", {"--kernel", kernel, "--lc", "4", "--lp", "1"}, 64,
       "--lc 4 and --lp 1 add up to 5: liblzma's encoder takes lc + lp <= 4 (a stream with more can only be given "
       "ready, as --payload)"},
      {"lc-8-lp-4-pb-4", {"--kernel", kernel, "--lc", "8", "--lp", "4", "--pb", "4"}, 64, "--lc 8 and --lp 4 add up to 12"},
      {"lc-3-with-the-default-lp", {"--kernel", kernel, "--lc", "3"}, 64, "--lc 3 and --lp 2 (the default) add up to 5"},
      {"lc-4-lp-0-pb-4", {"--kernel", kernel, "--lc", "4", "--lp", "0", "--pb", "4"}, 0, ""},
      {"dict-100", {"--kernel", kernel, "--dict", "100"}, 64,
       "--dict must be 4096 to 1610612736 (1.5 GiB, liblzma's encoder limit), not 100"},
      {"dict-4095", {"--kernel", kernel, "--dict", "4095"}, 64, "--dict must be 4096 to 1610612736 (1.5 GiB, liblzma's encoder limit), not 4095"},
      {"dict-4096", {"--kernel", kernel, "--dict", "4096"}, 0, ""},
      {"dict-over-the-encoder-limit", {"--kernel", kernel, "--dict", "1610612737"}, 64, "--dict must be 4096 to 1610612736 (1.5 GiB, liblzma's encoder limit), not 1610612737"},
      {"dict-past-32-bits", {"--kernel", kernel, "--dict", "4294967296"}, 64, "--dict must be 4096 to 1610612736 (1.5 GiB, liblzma's encoder limit), not 4294967296"},
      // The largest dictionary is taken, but its encoder's tables may not fit the machine
      // (here: a 1 GiB address space): a sentence too, not an error code.
      {"dict-at-the-limit-without-the-memory", {"--kernel", kernel, "--dict", "0x60000000"}, 2,
       "liblzma cannot get the * MiB of memory its encoder needs for a dictionary of 1610612736 bytes; a smaller "
       "dictionary needs less (one larger than the kernel, " + std::to_string(kernel_bytes.size()) +
           " bytes, gains nothing)", Said::OnStderr, {.address_space = 1ull << 30}},
      // The board's RAM: boardsim's rule, with boardsim's sentence.
      {"ram-not-a-page-multiple", {"--kernel", kernel, "--ram", "5000"}, 64,
       "--ram must be a multiple of 4096 from 4096 to 402653184 bytes (384 MiB: the SoC's registers begin at "
       "physical 0x18000000), not 5000"},
      {"ram-0", {"--kernel", kernel, "--ram", "0"}, 64, "--ram must be a multiple of 4096 from 4096 to 402653184"},
      {"ram-past-the-registers", {"--kernel", kernel, "--ram", "402657280"}, 64, "--ram must be a multiple of 4096 from 4096 to 402653184"},
      {"ram-past-32-bits", {"--kernel", kernel, "--ram", "4294967296"}, 64, "--ram must be a multiple of 4096 from 4096 to 402653184"},
      {"ram-whose-end-wraps-past-32-bits", {"--kernel", kernel, "--ram", "0xfffff000"}, 64,
       "--ram must be a multiple of 4096 from 4096 to 402653184"},
      {"ram-at-the-registers", {"--kernel", kernel, "--ram", "0x18000000"}, 0, ""},
      // The command line itself.
      {"kernel-and-payload", {"--kernel", kernel, "--payload", truncated}, 64, "give --kernel or --payload, not both"},
      {"neither", {}, 64, "give --kernel FILE (a raw kernel image) or --payload FILE (a ready LZMA stream)"},
      {"out-empty", {"--kernel", kernel, "--out", ""}, 64, "--out is empty; give the folder for the image, e.g. --out build/image"},
      {"kernel-empty-name", {"--kernel", ""}, 64, "--kernel is empty"},
      {"unknown-option", {"--kernel", kernel, "--lzma-level", "9"}, 64, "unknown option --lzma-level"},
      {"stray-argument", {"--kernel", kernel, "extra"}, 64, "unexpected argument extra (every value follows its option)"},
      {"missing-value", {"--kernel", kernel, "--ram"}, 64, "--ram needs a value"},
      {"option-as-value", {"--kernel", "--ram", "4096"}, 64, "--kernel needs a value, not the option --ram"},
      {"given-twice", {"--kernel", kernel, "--kernel", kernel}, 64, "--kernel is given twice"},
      {"settings-with-a-payload", {"--payload", file("p.lzma", stream), "--lc", "0", "--dict", "65536"}, 64,
       "--lc, --dict set how a kernel is compressed and go with --kernel only: a --payload is used as it is, "
       "with the properties its header states"},
      // Inputs that cannot be read: the system's reason.
      {"kernel-missing", {"--kernel", missing}, 66, "cannot read " + missing + ": No such file or directory"},
      {"payload-missing", {"--payload", missing}, 66, "cannot read " + missing + ": No such file or directory"},
      {"kernel-is-a-folder", {"--kernel", dir}, 66, "cannot read " + dir + ": Is a directory"},
      {"payload-unreadable", {"--payload", unreadable}, 66, "cannot read " + unreadable + ": Permission denied",
       Said::OnStderr, {}, true},
      // Help: the usage and the exit statuses, on standard output.
      {"help", {"--help"}, 0, "", Said::OnStdout},
      {"h", {"-h"}, 0, "", Said::OnStdout},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.root_passes && ::geteuid() == 0) {
      std::cout << "[ skipped row ] " << row.name << ": root reads a file whatever its permissions\n";
      continue;
    }
    const std::string out = dir + "/out-" + row.name;
    std::vector<std::string> args = row.args;
    if (std::find(args.begin(), args.end(), "--out") == args.end()) args.insert(args.end(), {"--out", out});
    const images::Run r = images::run_mkimage(args, row.limits);
    EXPECT_EQ(r.status, row.status) << r.err;

    if (row.where == Said::OnStdout) {
      EXPECT_NE(r.out.find("usage: mkimage (--kernel FILE | --payload FILE) [--out DIR]"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Exit status: 0 built; 1 refused"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else if (!row.said.empty()) {
      EXPECT_TRUE(images::has_line(r.err, "mkimage: " + row.said)) << r.err;
    }
    if (row.status == 64) {
      EXPECT_NE(r.err.find("(mkimage --help lists the options)"), std::string::npos) << r.err;
    }

    // Nothing partial: a failure leaves no output folder; a build leaves exactly its products.
    std::set<std::string> left;
    for (const auto& [name, bytes] : images::files_in(out)) left.insert(name);
    if (row.status != 0 || row.where == Said::OnStdout) {
      EXPECT_FALSE(fs::exists(out)) << left.size() << " files left";
    } else {
      EXPECT_EQ(left, kProducts);
      EXPECT_NE(r.out.find("mkimage: " + out + "/loader.elf: "), std::string::npos) << r.out;
    }
  }
}

// The symbol listing shows the board's RAM end as the address it is: the largest RAM ends
// where the SoC's registers begin, and no value of --ram wraps past 32 bits.
TEST(MkimageCommand, TheSymbolListingShowsTheRamEndUnwrapped) {
  const std::string out = images::fresh_dir("ram-listing") + "/out";
  const images::Run r = images::run_mkimage({"--kernel", images::test_kernel_path(), "--ram", "402653184", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes sym = images::read_file(out + "/loader.sym");
  EXPECT_NE(std::string(sym.begin(), sym.end()).find("98000000 A _board_ram_end\n"), std::string::npos);
}

}  // namespace
