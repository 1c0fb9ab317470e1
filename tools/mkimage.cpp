// mkimage: the image build's command. Takes a raw kernel (made into an LZMA payload with
// the exact size in its header) or a ready payload stream, refuses every kernel or payload
// that cannot make a working image (a limit of the memory map, a stream that does not decode,
// a file of the wrong kind), and writes loader.elf, loader.bin, loader-linked.elf,
// loader.map, loader.dis, loader.sym and payload.lzma into the output folder as one set.
// Every failure is one sentence after "mkimage: "; the exit status says which kind it is.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "boot/memory_map.h"
#include "tools/cli.h"
#include "tools/file_kind.h"
#include "tools/image_build.h"
#include "tools/payload.h"

namespace {

// Exit statuses (sysexits.h for the last two).
constexpr int kBuilt = 0, kRefused = 1, kFailed = 2, kUsage = 64, kNoInput = 66;

// An input file that cannot be read: exit status 66.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The defaults and the dictionary and RAM limits are printed from the code's own values, so the
// text follows a change there. The ranges of --lc, --lp and --pb and the default folder are typed
// in by hand and must be changed together with parse and Command.
void usage(std::ostream& os) {
  const imagebuild::Config c = imagebuild::default_config();
  const payload::Params p;
  os << "usage: mkimage (--kernel FILE | --payload FILE) [--out DIR]\n"
        "               [--lc N] [--lp N] [--pb N] [--dict BYTES] [--ram BYTES]\n"
        "Links the loader with a kernel into DIR: loader.elf (the file the board loads), loader.bin,\n"
        "loader-linked.elf, loader.map, loader.dis, loader.sym and payload.lzma. The payload (made from\n"
        "--kernel or given ready) is first decoded here as the board will decode it. DIR receives the\n"
        "whole new set, or keeps the one it held when the build is refused or fails.\n"
        "  --kernel FILE   a raw kernel image (not an ELF vmlinux: `mips-linux-gnu-objcopy -O binary\n"
        "                  vmlinux vmlinux.bin` makes one), compressed here with liblzma\n"
        "  --payload FILE  a ready LZMA stream in the .lzma form: the 13-byte header with the exact\n"
        "                  size, then the coded data\n"
        "  --out DIR       the output folder (default build/image)\n"
        "  --lc N          literal context bits, 0 to 8, for --kernel (default "
     << p.lc << ")\n"
        "  --lp N          literal position bits, 0 to 4, for --kernel (default "
     << p.lp << "); liblzma takes lc + lp <= 4\n"
        "  --pb N          position bits, 0 to 4, for --kernel (default "
     << p.pb << ")\n"
        "  --dict BYTES    dictionary size, "
     << payload::DICT_MIN << " to " << payload::DICT_MAX << ", for --kernel (default " << p.dict
     << ")\n"
        "  --ram BYTES     the board's RAM, a multiple of "
     << cli::RAM_PAGE << " from " << cli::RAM_PAGE << " to " << cli::RAM_LIMIT << " (default " << c.ram_size
     << ")\n"
        "  --objects LIST  comma-separated firmware objects to link instead of the loader's own\n"
        "                  (startup's first), for test images\n"
        "  -h, --help      this text\n"
        "Exit status: 0 built; 1 refused (the kernel or payload cannot make a working image, and the\n"
        "sentence says why); 2 a tool or a write failed; 64 a bad command line; 66 an input cannot be read.\n";
}

// Rewraps the reader's runtime_error so that main can tell an unreadable input (66) from a tool or
// write failure (2). Other exceptions, such as a bad_alloc on a huge file, pass through and end as
// status 2.
std::vector<uint8_t> read_input(const std::string& path) {
  try {
    return cli::read_file(path);
  } catch (const std::runtime_error& e) {
    throw InputError(e.what());
  }
}

// The command line, read and checked as a whole before anything is built.
struct Command {
  // After parse, exactly one of kernel and payload_file is non-empty, and main picks its path by
  // that. A help command leaves both empty, so help has to be tested first.
  std::string kernel, payload_file, out = "build/image";
  payload::Params params;
  imagebuild::Config config = imagebuild::default_config();
  bool help = false;
};

// Works in two passes: the loop only gathers pairs of option and value, then the checks run on the
// whole set. So options may come in any order, and a rule between two of them, such as lc + lp,
// sees both final values.
Command parse(int argc, char** argv) {
  using cli::UsageError;
  const std::vector<std::string> names{"--kernel", "--payload", "--out", "--lc", "--lp",
                                       "--pb", "--dict", "--ram", "--objects"};
  std::map<std::string, std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help wins as soon as it is reached where an option is expected: mkimage --lc 99 --help
    // prints the text, since the range of --lc is checked only after the loop.
    if (a == "--help" || a == "-h") {
      Command help;
      help.help = true;
      return help;
    }
    // The whole argument must match a name, so --lc=3 counts as an unknown option.
    if (std::find(names.begin(), names.end(), a) == names.end())
      throw UsageError(a.rfind('-', 0) == 0 ? "unknown option " + a
                                            : "unexpected argument " + a + " (every value follows its option)");
    if (i + 1 >= argc) throw UsageError(a + " needs a value");
    const std::string v = argv[++i];
    // Without this, --kernel --out dir would take --out as the kernel's path and then complain
    // about dir.
    if (std::find(names.begin(), names.end(), v) != names.end())
      throw UsageError(a + " needs a value, not the option " + v);
    if (!given.emplace(a, v).second) throw UsageError(a + " is given twice");
  }

  Command c;
  // Indexing given inserts an empty entry for a missing key, after which has would report the
  // option as present; so each lookup of a value comes after has.
  auto has = [&](const char* name) { return given.count(name) != 0; };
  if (has("--kernel") && has("--payload")) throw UsageError("give --kernel or --payload, not both");
  if (!has("--kernel") && !has("--payload"))
    throw UsageError("give --kernel FILE (a raw kernel image) or --payload FILE (a ready LZMA stream)");
  // An empty kernel path must not get through: main would read it as no kernel and go on to the
  // payload branch.
  for (const char* name : {"--kernel", "--payload", "--out", "--objects"})
    if (has(name) && given[name].empty())
      throw UsageError(std::string(name) + " is empty" +
                       (std::string(name) == "--out" ? "; give the folder for the image, e.g. --out build/image" : ""));
  if (has("--payload")) {
    // Gathers the misplaced settings into one sentence: --dict 4096 --lc 3 is reported as --lc,
    // --dict, in this list's order rather than the command line's.
    std::string settings;
    for (const char* name : {"--lc", "--lp", "--pb", "--dict"})
      if (has(name)) settings += (settings.empty() ? "" : ", ") + std::string(name);
    if (!settings.empty())
      throw UsageError(settings + " set how a kernel is compressed and go with --kernel only: a --payload is "
                       "used as it is, with the properties its header states");
  }
  if (has("--kernel")) c.kernel = given["--kernel"];
  if (has("--payload")) c.payload_file = given["--payload"];
  if (has("--out")) c.out = given["--out"];

  const std::string lclp = "(lc + lp <= 4 with liblzma's encoder)";
  if (has("--lc")) c.params.lc = uint32_t(cli::number("--lc", given["--lc"], 0, 8, "0 to 8 " + lclp));
  if (has("--lp")) c.params.lp = uint32_t(cli::number("--lp", given["--lp"], 0, 4, "0 to 4 " + lclp));
  if (has("--pb")) c.params.pb = uint32_t(cli::number("--pb", given["--pb"], 0, 4, "0 to 4"));
  if (has("--dict"))
    c.params.dict = uint32_t(cli::number("--dict", given["--dict"], payload::DICT_MIN, payload::DICT_MAX,
                                         std::to_string(payload::DICT_MIN) + " to " +
                                             std::to_string(payload::DICT_MAX) +
                                             " (1.5 GiB, liblzma's encoder limit)"));
  // Checked on the final values, so a default counts too: --lc 3 alone meets the default lp of 2,
  // makes 5 and is refused, while --lc 2 makes 4 and passes. payload::compress keeps the same
  // limit, but its invalid_argument would end as status 2 instead of 64.
  if (c.params.lc + c.params.lp > 4) {
    auto said = [&](const char* name, uint32_t v) {
      return std::string(name) + " " + std::to_string(v) + (has(name) ? "" : " (the default)");
    };
    throw UsageError(said("--lc", c.params.lc) + " and " + said("--lp", c.params.lp) + " add up to " +
                     std::to_string(c.params.lc + c.params.lp) +
                     ": liblzma's encoder takes lc + lp <= 4 (a stream with more can only be given ready, "
                     "as --payload)");
  }
  if (has("--ram")) c.config.ram_size = cli::ram_size("--ram", given["--ram"]);
  if (has("--objects")) {
    // The given list replaces the default objects instead of adding to them. Empty pieces are
    // dropped, so a.o,,b.o names two objects.
    c.config.objects.clear();
    for (std::string& o : cli::split_commas(given["--objects"]))
      if (!o.empty()) c.config.objects.push_back(std::move(o));
  }
  return c;
}

// Puts the prefix on every line of a text that may hold several. A final newline adds no empty
// line and an empty text prints nothing, but a blank line in the middle still gets its prefix.
void print_lines(const char* prefix, const std::string& text) {
  for (size_t pos = 0, next; pos < text.size(); pos = next + 1) {
    next = text.find('\n', pos);
    if (next == std::string::npos) next = text.size();
    std::cerr << prefix << text.substr(pos, next - pos) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Command c = parse(argc, argv);
    if (c.help) {
      usage(std::cout);
      return kBuilt;
    }
    std::vector<uint8_t> stream;
    if (!c.kernel.empty()) {
      const std::vector<uint8_t> k = read_input(c.kernel);
      // Checked before the slow compression: a size that cannot fit, a file of the wrong kind.
      if (std::string why = imagebuild::kernel_refusal(k, c.kernel); !why.empty()) throw imagebuild::Refusal(why);
      // A liblzma failure here, such as too little memory for the dictionary, is no Refusal and
      // ends as status 2.
      stream = payload::compress(k, c.params);
    } else {
      stream = read_input(c.payload_file);
    }
    const imagebuild::Products p = imagebuild::build(c.config, stream, c.out);
    std::printf("mkimage: %s: %zu-byte payload, image %u bytes, _bss_start 0x%08x, _stack_top 0x%08x\n",
                p.elf.c_str(), stream.size(), p.layout.lzma_data_end - LOADER_ADDR, p.layout.bss_start,
                p.layout.stack_top);
    // Redirected stdout is buffered and stderr is not, so without the flush the notes could appear
    // ahead of the result line.
    std::fflush(stdout);
    for (const std::string& note : p.notes) print_lines("mkimage: note: ", note);
    return kBuilt;
  } catch (const cli::UsageError& e) {
    std::cerr << "mkimage: " << e.what() << "\n(mkimage --help lists the options)\n";
    return kUsage;
  } catch (const InputError& e) {
    // InputError is a std::exception too, and handlers are tried in order, so this one has to
    // stand before the general handler or status 66 would turn into 2.
    std::cerr << "mkimage: " << e.what() << "\n";
    return kNoInput;
  } catch (const imagebuild::Refusal& r) {
    print_lines("mkimage: refused: ", r.what());
    return kRefused;
  } catch (const std::exception& e) {
    std::cerr << "mkimage: " << e.what() << "\n";
    return kFailed;
  }
}
