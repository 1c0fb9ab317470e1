// boardsim: boots a loader image file on the simulated board, as the board's firmware would.
//
// Prints the serial console on stdout as it comes, then one summary line on stderr, and exits
// with a code that says how the run ended (see usage()). Reads loader-linked.elf beside the
// image for the loader's regions unless --symbols names another file; without one it says so
// and checks what the image alone allows (coherence, CACHE/SYNC, UART).
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tools/cli.h"

namespace {

// EXIT_KERNEL doubles as the success code. EXIT_CHECKS is given only after a kernel entry: a run
// that ends another way keeps the code of that ending, whatever the checks found.
enum Exit {
  EXIT_KERNEL = 0, EXIT_HALT = 1, EXIT_BAD_ACCESS = 2, EXIT_EXCEPTION = 3, EXIT_BUDGET = 4,
  EXIT_COHERENCE = 5, EXIT_STOP = 6, EXIT_CHECKS = 7, EXIT_USAGE = 64, EXIT_LOAD = 66,
};

// The defaults, limits and exit codes in this text are literals, so a change to Options, parse()
// or Exit needs the same change here.
void usage(FILE* out) {
  std::fputs(
      "usage: boardsim [options] loader.elf\n"
      "Boots the image file on the simulated AR7XXX/AR9XXX board: the firmware loads its segment,\n"
      "enters it with a0..a3 = the boot arguments, and the serial console goes to stdout.\n"
      "\n"
      "options:\n"
      "  --args A0,A1,A2,A3   boot arguments (default 0x11111111,0x22222222,0x33333333,0x44444444)\n"
      "  --at-link            place the image at its link address 0x81800000 and enter it there\n"
      "  --run-kernel         let the kernel run on after the hand-off, up to its halt loop\n"
      "  --budget N           stop after N instructions, 1 or more (default 8000000000)\n"
      "  --uart-busy N        LSR reads THRE clear for N reads after each character (0 to 1000000)\n"
      "  --ram BYTES          board RAM, a multiple of 4096 from 4096 to 402653184 (default 64 MiB)\n"
      "  --symbols FILE       the loader as linked, built with this image (default: loader-linked.elf\n"
      "                       beside the image); without it stores, loads and the stack go unchecked\n"
      "  --no-symbols         do not read the linked ELF (coherence and UART are still checked)\n"
      "  --stop-at ADDR       stop when the instruction at ADDR is about to run\n"
      "  --check-reads        also report loads outside the loader's regions (slower)\n"
      "  --trace-cache        print every CACHE and SYNC the loader executed (on stderr)\n"
      "  --status V, --config V   CP0 Status / Config on entry\n"
      "  -h, --help           this text\n"
      "Numbers may be decimal or 0x-hex.\n"
      "\n"
      "exit codes:\n"
      "  0   kernel entered (with --run-kernel: entered, then the kernel halted), all checks clean\n"
      "  1   halted in a branch-to-itself loop before the kernel was entered\n"
      "  2   bad access (outside RAM and UART)      3   CPU exception\n"
      "  4   instruction budget used up              5   coherence fault (stale line executed)\n"
      "  6   --stop-at address reached\n"
      "  7   kernel entered, but the loader wrote outside its regions or misused the UART\n"
      "  64  usage error                             66  image or symbols could not be read\n",
      out);
}

// The switch has no default, so that a compiler that warns about unhandled enumerators can point
// at a new End. The return after it covers a value that matches no case.
int exit_code(boardsim::End e) {
  switch (e) {
    case boardsim::End::KernelEntry: return EXIT_KERNEL;
    case boardsim::End::Halt: return EXIT_HALT;
    case boardsim::End::BadAccess: return EXIT_BAD_ACCESS;
    case boardsim::End::Exception: return EXIT_EXCEPTION;
    case boardsim::End::Budget: return EXIT_BUDGET;
    case boardsim::End::CoherenceFault: return EXIT_COHERENCE;
    case boardsim::End::StopAddress: return EXIT_STOP;
  }
  return EXIT_EXCEPTION;
}

// True for a directory too, and false whenever stat fails, for instance for lack of permission on
// the path.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// What the command line asks for.
struct Command {
  boardsim::Options opt;
  // An empty string means "not given" for both names, which is why parse() refuses empty names on
  // the command line.
  std::string image, symbols;
  bool no_symbols = false, trace_cache = false, help = false;
};

// Reads the arguments from left to right; a repeated option overrides its earlier value. Throws
// UsageError at the first mistake.
Command parse(int argc, char** argv) {
  using cli::UsageError;
  Command c;
  boardsim::Options& opt = c.opt;
  const std::string word = "0 to 0xffffffff";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not take it for an option. The next argument is
    // taken as it stands, even with a leading dash: "--symbols --at-link" names a file called
    // --at-link.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    auto u32 = [&](const std::string& what) { return uint32_t(cli::number(a, value(), 0, 0xFFFFFFFFu, what)); };
    if (a == "-h" || a == "--help") {
      // Returns before the final checks, so help needs no image and later arguments are not looked
      // at; a mistake before it is still reported.
      c.help = true;
      return c;
    } else if (a == "--args") {
      const std::string list = value();
      const std::vector<std::string> items = cli::split_commas(list);
      const std::string rule = "four numbers (" + word + ") separated by commas";
      // The count must be right before the loop below indexes items[0] to items[3].
      if (items.size() != 4) throw UsageError("--args must be " + rule + ", not " + std::to_string(items.size()) +
                                              " value(s): " + (list.empty() ? "empty" : list));
      for (size_t k = 0; k < 4; ++k) {
        const auto v = cli::parse_unsigned(items[k]);
        // The range is tested before the cast, which keeps just the low 32 bits: 0x100000000 would
        // become 0.
        if (!v || *v > 0xFFFFFFFFu)
          throw UsageError("--args must be " + rule + ", not " + list + " (value " + std::to_string(k + 1) + ": " +
                           (items[k].empty() ? "empty" : items[k]) + ")");
        opt.args[k] = uint32_t(*v);
      }
    } else if (a == "--at-link") {
      opt.enter_at_link = true;
    } else if (a == "--run-kernel") {
      opt.run_kernel = true;
    } else if (a == "--budget") {
      opt.budget = cli::number(a, value(), 1, UINT64_MAX, "a number of instructions, 1 to 18446744073709551615");
    } else if (a == "--uart-busy") {
      opt.uart_busy_reads = unsigned(cli::number(a, value(), 0, 1000000, "a number of reads, 0 to 1000000"));
    } else if (a == "--ram") {
      opt.ram_size = cli::ram_size(a, value());
    } else if (a == "--symbols") {
      c.symbols = value();
      // Left empty, the name would count as not given, and main() would look for loader-linked.elf
      // beside the image instead.
      if (c.symbols.empty()) throw UsageError("--symbols is empty; give the linked ELF, e.g. build/image/loader-linked.elf");
    } else if (a == "--no-symbols") {
      c.no_symbols = true;
    } else if (a == "--stop-at") {
      opt.stop_at = u32("an address, " + word);
    } else if (a == "--check-reads") {
      opt.check_reads = true;
    } else if (a == "--trace-cache") {
      c.trace_cache = true;
    } else if (a == "--status") {
      opt.status = u32("a 32-bit value, " + word);
    } else if (a == "--config") {
      opt.config = u32("a 32-bit value, " + word);
    } else if (!a.empty() && a[0] == '-') {
      // A leading dash always means an option here, so an image whose name starts with one has to
      // be given with a path, as in ./-name.
      throw UsageError("unknown option " + a);
    } else if (c.image.empty()) {
      // Without this test an empty argument would leave c.image empty, and a later name would be
      // accepted as if it were the first.
      if (a.empty()) throw UsageError("the image file name is empty; give the image, e.g. build/image/loader.elf");
      c.image = a;
    } else {
      throw UsageError("one image file only, not " + c.image + " and " + a);
    }
  }
  if (c.image.empty()) throw UsageError("give the image file to boot, e.g. build/image/loader.elf");
  // Tested after the loop so that the order of the two options does not matter.
  if (c.no_symbols && !c.symbols.empty()) throw UsageError("give --symbols or --no-symbols, not both");
  return c;
}

}  // namespace

// Stdout carries just the console bytes or the help text; diagnostics and the summary go to
// stderr, so the console can be piped or compared by itself.
int main(int argc, char** argv) {
  Command cmd;
  try {
    cmd = parse(argc, argv);
  } catch (const cli::UsageError& e) {
    std::fprintf(stderr, "boardsim: %s\n(boardsim --help lists the options)\n", e.what());
    return EXIT_USAGE;
  }
  if (cmd.help) {
    usage(stdout);
    return 0;
  }
  const boardsim::Options& opt = cmd.opt;
  const std::string& image = cmd.image;
  std::string symbols = cmd.symbols;
  // The search runs only when neither symbol option was given. A file named with --symbols skips
  // the exists() test and goes straight to load_symbols().
  if (symbols.empty() && !cmd.no_symbols) {
    const size_t slash = image.rfind('/');
    // Keeps the slash: build/image/loader.elf gives build/image/loader-linked.elf, and a bare
    // loader.elf gives a name in the current directory.
    const std::string beside = (slash == std::string::npos ? std::string() : image.substr(0, slash + 1)) +
                               "loader-linked.elf";
    if (exists(beside)) symbols = beside;
  }
  // Also selects the summary's wording: without symbols the stray store count and stack depth say
  // nothing, so they are not printed.
  const bool checked = !symbols.empty();

  // Declared outside the try block because the report below needs it after the Board is destroyed.
  boardsim::Result r;
  try {
    boardsim::Board board(opt);
    // The image comes before the symbols, since load_symbols() compares the linked ELF's bytes
    // with it.
    board.load_image_file(image);
    if (checked) {
      board.load_symbols(symbols);
    } else {
      std::fprintf(stderr, "boardsim: %s: the store, load and stack checks are off (they need the loader as "
                           "linked, --symbols FILE); the coherence, CACHE/SYNC and UART checks run\n",
                   cmd.no_symbols ? "--no-symbols" : "no loader-linked.elf beside the image");
    }
    board.on_console([](uint8_t c) {
      std::fputc(c, stdout);
      // Stdio usually buffers a pipe or file in full; flushing at each newline lets a reader there
      // follow the boot line by line.
      if (c == '\n') std::fflush(stdout);
    });
    r = board.run();
  } catch (const std::exception& e) {
    // An exception from run() ends here too, with EXIT_LOAD and no summary line.
    std::fprintf(stderr, "boardsim: %s\n", e.what());
    return EXIT_LOAD;
  }
  // Pushes out an unfinished last line, so that it comes before the report when both streams go to
  // one place.
  std::fflush(stdout);

  if (cmd.trace_cache) {
    // Indexed by CacheEvent::Kind, so the strings must stay in the order of that enum, and a new
    // kind needs a string here.
    static const char* kind[] = {"Hit_Writeback_Inv_D", "Hit_Invalidate_I", "cache", "sync"};
    for (const auto& c : r.cache)
      std::fprintf(stderr, "boardsim: pc 0x%08x %s op 0x%02x addr 0x%08x\n", c.pc, kind[c.kind], c.op, c.addr);
  }
  for (const auto& f : r.uart_faults) std::fprintf(stderr, "boardsim: UART fault: %s\n", f.c_str());
  // This list and the one for loads hold just the first addresses, each paired by index with its
  // instruction; the totals are in the summary.
  for (size_t i = 0; i < r.first_stray_writes.size(); ++i)
    std::fprintf(stderr, "boardsim: stray store to 0x%08x at pc 0x%08x\n", r.first_stray_writes[i],
                 r.first_stray_write_pcs[i]);
  for (size_t i = 0; i < r.first_stray_reads.size(); ++i)
    std::fprintf(stderr, "boardsim: stray load from 0x%08x at pc 0x%08x\n", r.first_stray_reads[i],
                 r.first_stray_read_pcs[i]);

  // With 70 faults, of which 64 are kept, this prints "and 6 more". The test also keeps the
  // unsigned subtraction from wrapping.
  if (r.uart_fault_count > r.uart_faults.size())
    std::fprintf(stderr, "boardsim: and %" PRIu64 " more UART faults\n", r.uart_fault_count - r.uart_faults.size());
  std::string checks;
  if (checked) {
    checks = "stack " + std::to_string(r.stack_depth) + " bytes, " + std::to_string(r.cache.size()) +
             " cache/sync ops, " + std::to_string(r.stray_writes) + " stray stores";
    // Shown only when loads were checked, as a 0 would otherwise look like a finding.
    if (opt.check_reads) checks += ", " + std::to_string(r.stray_reads) + " stray loads";
  } else {
    checks = std::to_string(r.cache.size()) + " cache/sync ops, stores and stack unchecked";
  }
  checks += ", " + std::to_string(r.uart_fault_count) + " UART faults";

  // Tests kernel_entry and not r.end, because with --run-kernel the run goes on after the entry
  // and ends in some other way. The instruction count is read without a test, so run() must set
  // both fields together.
  if (r.kernel_entry) {
    std::fprintf(stderr, "boardsim: kernel entered at 0x%08x after %" PRIu64 " instructions", r.kernel_entry->pc,
                 *r.kernel_entry_instructions);
    if (opt.run_kernel) std::fprintf(stderr, "; then %s after %" PRIu64 " in all", r.end_detail.c_str(), r.instructions);
    std::fprintf(stderr, "; %s\n", checks.c_str());
    // Once the kernel runs on, its halt loop is the expected ending: End::Halt gives 0 here, where
    // exit_code() would give 1. A kernel that uses up the budget still gives 4.
    const int code = (!opt.run_kernel || r.end == boardsim::End::Halt) ? EXIT_KERNEL : exit_code(r.end);
    // Failed checks turn only a 0 into 7; a 4 stays 4.
    return code == EXIT_KERNEL && !r.clean() ? EXIT_CHECKS : code;
  }
  std::fprintf(stderr, "boardsim: %s after %" PRIu64 " instructions; %s\n", r.end_detail.c_str(), r.instructions,
               checks.c_str());
  // The kernel was not entered, so the ending alone sets the code, and stray stores or UART faults
  // show only in the text.
  return exit_code(r.end);
}
