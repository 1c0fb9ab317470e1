// boardsim: boots a loader image file on the simulated board, as the board's firmware would.
//
// Prints the serial console on stdout as it comes, then one summary line on stderr, and exits
// with a code that says how the run ended (see usage()). Reads loader-linked.elf beside the
// image for the loader's symbols unless --symbols names another file.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

// Codes 1 to 6 each stand for one way a run can end and come from exit_code(); 7 is chosen only in
// main(), after a look at the Result. The values are repeated in the text of usage(), so change
// both together.
enum Exit {
  EXIT_KERNEL = 0, EXIT_HALT = 1, EXIT_BAD_ACCESS = 2, EXIT_EXCEPTION = 3, EXIT_BUDGET = 4,
  EXIT_COHERENCE = 5, EXIT_STOP = 6, EXIT_CHECKS = 7, EXIT_USAGE = 64, EXIT_LOAD = 66,
};

// Goes to stdout when help was asked for and to stderr after a mistake on the command line. The
// defaults in the text are copies of those in Options and don't follow them by themselves.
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
      "  --budget N           stop after N instructions (default 8000000000)\n"
      "  --uart-busy N        LSR reads THRE clear for N reads after each character\n"
      "  --ram BYTES          board RAM (default 64 MiB)\n"
      "  --symbols FILE       the loader as linked (default: loader-linked.elf beside the image)\n"
      "  --no-symbols         do not read the linked ELF (no region checks, no cache hooks)\n"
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

// Base 0 makes strtoull take 0x hex and also read a leading 0 as octal, so 010 gives 8. errno is
// cleared first because strtoull sets it on overflow but never resets it. An empty string fails on
// end == s, and 64k fails because parsing stops at the k.
bool number(const char* s, uint64_t& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtoull(s, &end, 0);
  return errno == 0 && end != s && *end == 0;
}

// There is no default label, so a compiler can warn when End gains a value that has no case here.
// The return after the switch answers for values outside the enumerators.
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

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  boardsim::Options opt;
  std::string image, symbols;
  bool no_symbols = false, trace_cache = false;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Reads the number after option a and steps i past it, so the loop doesn't take it for the
    // image name. A missing, malformed or too large number ends the process here, so callers can
    // use v without a check; max is what keeps their narrowing casts lossless.
    auto value = [&](uint64_t& v, uint64_t max) {
      if (i + 1 >= argc || !number(argv[i + 1], v) || v > max) {
        std::fprintf(stderr, "boardsim: %s needs a number\n", a.c_str());
        std::exit(EXIT_USAGE);
      }
      ++i;
    };
    uint64_t v = 0;
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "--args") {
      if (i + 1 >= argc) break;
      std::string list = argv[++i];
      size_t n = 0, pos = 0;
      for (; n < 4; ++n) {
        const size_t comma = list.find(',', pos);
        const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!number(item.c_str(), v) || v > 0xFFFFFFFFu) break;
        opt.args[n] = uint32_t(v);
        // The break skips the loop's own ++n, so the last item is counted here. With 1,2,3,4 the
        // fourth item brings n to 4; with 1,2,3 it ends at 3 and is refused.
        if (comma == std::string::npos) {
          ++n;
          break;
        }
        pos = comma + 1;
      }
      if (n != 4 || list.find(',', pos) != std::string::npos) {
        std::fprintf(stderr, "boardsim: --args needs four numbers separated by commas\n");
        return EXIT_USAGE;
      }
    } else if (a == "--at-link") {
      opt.enter_at_link = true;
    } else if (a == "--run-kernel") {
      opt.run_kernel = true;
    } else if (a == "--budget") {
      value(v, UINT64_MAX);
      opt.budget = v;
    } else if (a == "--uart-busy") {
      value(v, 1000000);
      opt.uart_busy_reads = unsigned(v);
    } else if (a == "--ram") {
      value(v, 0xFFFFFFFFu);
      opt.ram_size = uint32_t(v);
    } else if (a == "--symbols") {
      if (i + 1 >= argc) break;
      symbols = argv[++i];
    } else if (a == "--no-symbols") {
      no_symbols = true;
    } else if (a == "--stop-at") {
      value(v, 0xFFFFFFFFu);
      opt.stop_at = uint32_t(v);
    } else if (a == "--check-reads") {
      opt.check_reads = true;
    } else if (a == "--trace-cache") {
      trace_cache = true;
    } else if (a == "--status") {
      value(v, 0xFFFFFFFFu);
      opt.status = uint32_t(v);
    } else if (a == "--config") {
      value(v, 0xFFFFFFFFu);
      opt.config = uint32_t(v);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "boardsim: unknown option %s\n", a.c_str());
      usage(stderr);
      return EXIT_USAGE;
    } else if (image.empty()) {
      image = a;
    } else {
      std::fprintf(stderr, "boardsim: one image only\n");
      return EXIT_USAGE;
    }
  }
  if (image.empty()) {
    usage(stderr);
    return EXIT_USAGE;
  }
  // For out/loader.elf this tries out/loader-linked.elf; for a bare loader.elf, the current
  // directory. If nothing is there the run goes on without symbols, while a file named with
  // --symbols goes to load_symbols() without this test.
  if (symbols.empty() && !no_symbols) {
    const size_t slash = image.rfind('/');
    const std::string beside = (slash == std::string::npos ? std::string() : image.substr(0, slash + 1)) +
                               "loader-linked.elf";
    if (exists(beside)) symbols = beside;
  }

  boardsim::Result r;
  try {
    boardsim::Board board(opt);
    board.load_image_file(image);
    // With both options given, --no-symbols wins in either order.
    if (!symbols.empty() && !no_symbols) board.load_symbols(symbols);
    board.on_console([](uint8_t c) {
      std::fputc(c, stdout);
      if (c == '\n') std::fflush(stdout);
    });
    r = board.run();
  } catch (const std::invalid_argument& e) {
    // This handler has to come before the one for std::exception, its base class, or such errors
    // would exit with 66 instead of 64.
    std::fprintf(stderr, "%s\n", e.what());
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boardsim: %s\n", e.what());
    return EXIT_LOAD;
  }
  std::fflush(stdout);

  if (trace_cache) {
    // Indexed by CacheEvent::Kind, so the order must match that enum.
    static const char* kind[] = {"Hit_Writeback_Inv_D", "Hit_Invalidate_I", "cache", "sync"};
    for (const auto& c : r.cache)
      std::fprintf(stderr, "boardsim: pc 0x%08x %s op 0x%02x addr 0x%08x\n", c.pc, kind[c.kind], c.op, c.addr);
  }
  for (const auto& f : r.uart_faults) std::fprintf(stderr, "boardsim: UART fault: %s\n", f.c_str());
  // The address and pc lists run in parallel and stop at 16 entries; the summary prints the full
  // count, so 1000 stray stores give 16 lines and a total of 1000.
  for (size_t i = 0; i < r.first_stray_writes.size(); ++i)
    std::fprintf(stderr, "boardsim: stray store to 0x%08x at pc 0x%08x\n", r.first_stray_writes[i],
                 r.first_stray_write_pcs[i]);
  for (size_t i = 0; i < r.first_stray_reads.size(); ++i)
    std::fprintf(stderr, "boardsim: stray load from 0x%08x at pc 0x%08x\n", r.first_stray_reads[i],
                 r.first_stray_read_pcs[i]);

  std::string checks = "stack " + std::to_string(r.stack_depth) + " bytes, " + std::to_string(r.cache.size()) +
                       " cache/sync ops, " + std::to_string(r.stray_writes) + " stray stores";
  // Without --check-reads stray loads aren't recorded, and a printed 0 would look like a result.
  if (opt.check_reads) checks += ", " + std::to_string(r.stray_reads) + " stray loads";
  checks += ", " + std::to_string(r.uart_faults.size()) + " UART faults";

  if (r.kernel_entry) {
    std::fprintf(stderr, "boardsim: kernel entered at 0x%08x after %" PRIu64 " instructions", r.kernel_entry->pc,
                 *r.kernel_entry_instructions);
    if (opt.run_kernel) std::fprintf(stderr, "; then %s after %" PRIu64 " in all", r.end_detail.c_str(), r.instructions);
    std::fprintf(stderr, "; %s\n", checks.c_str());
    // With --run-kernel the expected end is the kernel's halt, so Halt counts as success here
    // though exit_code() would give 1. Only a success is then turned into 7 by clean(): a kernel
    // that uses up the budget returns 4 even if there were stray stores.
    const int code = (!opt.run_kernel || r.end == boardsim::End::Halt) ? EXIT_KERNEL : exit_code(r.end);
    return code == EXIT_KERNEL && !r.clean() ? EXIT_CHECKS : code;
  }
  std::fprintf(stderr, "boardsim: %s after %" PRIu64 " instructions; %s\n", r.end_detail.c_str(), r.instructions,
               checks.c_str());
  // The kernel was not entered, so the way the run ended decides the code; faults and stray
  // accesses show only in the printed text.
  return exit_code(r.end);
}
