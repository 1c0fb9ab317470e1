// The image build, step by step: learn the size of code and read-only data from a link with
// a header-only payload, lay out the real payload by the memory map's rules, refuse what
// breaks a limit (with the numbers) or does not decode, link at LOADER_ADDR, take the raw
// image and wrap it. Every file is made in the output set's scratch folder and put in place
// at the end (see output_set.h). External tools run through posix_spawn with an argument
// vector: no shell sees a path.
#include "tools/image_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "boot/memory_map.h"
#include "tools/cli.h"
#include "tools/elf32.h"
#include "tools/file_kind.h"
#include "tools/image_build_config.h"
#include "tools/output_set.h"
#include "tools/trial_decode.h"
#include "unpack/lzma_decode.h"

extern char** environ;

namespace imagebuild {
namespace fs = std::filesystem;
namespace {

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

std::string n(uint64_t v) { return std::to_string(v); }

// Runs a tool in `cwd` to make `what`; with `captured` set, its standard output is read
// into *captured (the caller writes it, checking the write) instead of being inherited.
void run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& what,
         std::string* captured = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2] = {-1, -1};
  if (captured && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + cli::reason(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captured) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (captured) ::close(out[1]);
  if (rc != 0) {
    if (captured) ::close(out[0]);
    throw std::runtime_error("cannot run " + argv[0] + ": " + cli::reason(rc));
  }
  if (captured) {
    char buf[1 << 16];
    for (;;) {
      const ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      captured->append(buf, size_t(got));
    }
    ::close(out[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  const std::string tool = fs::path(argv[0]).filename().string();
  if (WIFSIGNALED(status))
    throw std::runtime_error(tool + " was killed (" + strsignal(WTERMSIG(status)) + ") " + what);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(tool + " failed (exit status " + n(WEXITSTATUS(status)) + ") " + what);
}

// The payload as an object whose one section, .lzma_data, holds its bytes. The flags keep
// "contents": without it objcopy would turn the section into one without bytes. objcopy runs
// in the scratch folder so that the symbols it adds have a fixed name.
void payload_object(const Config& c, const fs::path& dir, const std::string& what) {
  run({c.tools.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
       "--rename-section", ".data=.lzma_data,contents,alloc,load,readonly,data", "payload.lzma", "payload.o"},
      dir, what);
}

// Links in `dir` (so that the map names the payload object alone, the same in every build).
// With `map` set, the map comes through ld's standard output (-M) into *map: ld does not
// report a failed write of a map file.
void link(const Config& c, const fs::path& dir, const std::string& out, const std::vector<std::string>& defsyms,
          std::string* map = nullptr) {
  std::vector<std::string> argv{c.tools.ld, "-EB", "-nostdlib", "--build-id=none",
                                "-z", "max-page-size=0x1000", "-z", "noexecstack",
                                "--orphan-handling=error", "-T", fs::absolute(c.loader_script).string(),
                                "-o", out};
  if (map) argv.push_back("-M");
  for (const std::string& d : defsyms) argv.push_back("--defsym=" + d);
  for (const std::string& o : c.objects) argv.push_back(fs::absolute(o).string());
  argv.push_back("payload.o");
  run(argv, dir, "linking " + out, map);
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

constexpr char kDataError[] = "; the board would halt with \"data error!\"";

// Decodes the payload as the board will: a refusal when it fails, notes when it holds more
// than it needs.
void check_decode(std::span<const uint8_t> stream, Verdict& v) {
  const TrialDecode t = trial_decode(stream);
  if (!t.ok && t.out_pos == 0 && t.coded < 5) {
    v.refusals.push_back((t.coded == 0 ? "the payload is its 13-byte header alone: it holds no coded data"
                                       : "the payload holds " + n(t.coded) + " coded bytes after its 13-byte header") +
                         ", and the decoder needs at least 5 to start" + kDataError);
  } else if (!t.ok) {
    v.refusals.push_back("the payload does not decode: the loader's decoder fails after " + n(t.out_pos) + " of the " +
                         n(t.out_size) + " output bytes its header states, having read " + n(t.in_read) + " of " +
                         n(t.coded) + " coded bytes: " +
                         (t.in_needed > t.coded ? "the coded data ends too soon (a stream cut short?)"
                                                : "the coded data is no valid LZMA stream there (damaged, or "
                                                  "made with other properties than its header states?)") +
                         kDataError);
  } else {
    if (t.out_pos < t.out_size)
      v.notes.push_back("the stream's end marker comes after " + n(t.out_pos) + " output bytes, before the " +
                        n(t.out_size) + " its header states: the board decodes " + n(t.out_pos) +
                        " bytes and starts the kernel");
    if (t.in_needed < t.coded)
      v.notes.push_back("the payload's last " + n(t.coded - t.in_needed) + " of its " + n(t.coded) +
                        " coded bytes are never read: the decoder has all " + n(t.out_pos) +
                        " output bytes after the first " + n(t.in_needed) +
                        " (an end marker after them, or bytes appended to the stream?); the image boots "
                        "and carries them unused");
  }
}

}  // namespace

Config default_config() {
  Config c;
  c.tools = {IMAGEBUILD_LD, IMAGEBUILD_OBJCOPY, IMAGEBUILD_OBJDUMP, IMAGEBUILD_NM};
  c.loader_script = IMAGEBUILD_LOADER_SCRIPT;
  c.image_script = IMAGEBUILD_IMAGE_SCRIPT;
  std::stringstream objects(IMAGEBUILD_OBJECTS);
  for (std::string o; std::getline(objects, o, ';');)
    if (!o.empty()) c.objects.push_back(o);
  c.ram_size = IMAGEBUILD_RAM_SIZE;
  return c;
}

Verdict check(std::span<const uint8_t> stream, const Layout& l, bool decode) {
  Verdict v;
  std::vector<std::string>& why = v.refusals;
  auto h = payload::parse_header(stream);
  if (!h) {
    why.push_back("the payload is " + n(stream.size()) + " bytes; a stream needs at least its 13-byte header");
    return v;
  }
  // Files that are plainly no .lzma stream at all get their own sentence, not the header's.
  switch (file_kind(stream)) {
    case FileKind::Xz:
      why.push_back("the payload is an .xz file; the loader takes LZMA streams only in the .lzma form "
                    "(a 13-byte header with the exact size): give the raw kernel as --kernel instead");
      return v;
    case FileKind::Elf:
      why.push_back("the payload is an ELF file, not an LZMA stream: make the raw kernel image "
                    "(mips-linux-gnu-objcopy -O binary) and give it as --kernel instead");
      return v;
    default:
      break;
  }
  if (h->props >= 225)
    why.push_back("the properties byte is " + n(h->props) +
                  "; it must be below 225 (lc + 9*lp + 45*pb with lc <= 8, lp <= 4, pb <= 4)");
  if (h->size == payload::UNKNOWN_SIZE)
    why.push_back("the header states no uncompressed size (all ones); the loader needs the exact kernel size "
                  "(give the raw kernel as --kernel, and the build writes it)");
  else if (h->size > MAX_KERNEL_SIZE)
    why.push_back("the kernel is too large: the header's uncompressed size is " + n(h->size) + " bytes; at most " +
                  n(MAX_KERNEL_SIZE) + " fit between KERNEL_LOAD_ADDR " + hex(KERNEL_LOAD_ADDR) +
                  " and LOADER_ADDR " + hex(LOADER_ADDR));
  if (l.copy_end > LOADER_ADDR) {
    // startup copies [KERNEL_LOAD_ADDR, + (_bss_start - LOADER_ADDR)) up to LOADER_ADDR; the
    // copy may not reach its own source, and _bss_start is the payload's end on a line.
    const uint32_t room = 2 * LOADER_ADDR - KERNEL_LOAD_ADDR - l.lzma_data_start;
    why.push_back("the image is too large for the room it is loaded into: the payload (the compressed kernel) is " +
                  n(stream.size()) + " bytes, at most " + n(room) + " fit (the image as loaded at KERNEL_LOAD_ADDR " +
                  hex(KERNEL_LOAD_ADDR) + ", up to _bss_start, would end at " + hex(l.copy_end) + ", " +
                  n(l.copy_end - LOADER_ADDR) + " bytes past LOADER_ADDR " + hex(LOADER_ADDR) +
                  ", and startup's upward copy would overwrite its own source)");
  }
  if (h->props < 225 && l.workspace_end > l.ram_end) {
    const uint64_t page = cli::RAM_PAGE;
    const uint64_t needed = (l.workspace_end - 0x80000000ull + page - 1) / page * page;
    why.push_back("the board's RAM is too small for this payload: with lc " + n(h->lc()) + " + lp " + n(h->lp()) +
                  " the decoder's workspace of " + n(l.workspace_end - l.stack_top) +
                  " bytes above the loader's stack ends at " + hex(l.workspace_end) +
                  ", so the board needs at least " + n(needed) + " bytes of RAM (--ram), not " +
                  n(l.ram_end - 0x80000000ull) + " (the probability workspace would end past the end of "
                  "the board's RAM at " + hex(l.ram_end) + ")");
  }
  if (why.empty() && decode) check_decode(stream, v);
  return v;
}

Products build(const Config& c, std::span<const uint8_t> stream, const std::string& out_dir) {
  OutputSet set(out_dir);
  const fs::path& tmp = set.scratch();
  Products p;
  std::vector<std::string> products{"payload.lzma", "loader-linked.elf", "loader.map", "loader.bin", "loader.elf"};
  std::vector<std::string> others;
  try {
    // Code and read-only data come first; a link with a bare header tells where they end.
    const std::vector<uint8_t> bare{0x5d, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    set.write("payload.lzma", bare);
    payload_object(c, tmp, "for the layout probe");
    link(c, tmp, "probe.elf", {});
    const uint32_t data_start = *elf32::read((tmp / "probe.elf").string()).symbol("_lzma_data_start");

    Layout& l = p.layout;
    l.lzma_data_start = data_start;
    l.lzma_data_end = data_start + uint32_t(stream.size());
    l.bss_start = (l.lzma_data_end + CACHE_LINE_SIZE - 1) & ~(CACHE_LINE_SIZE - 1);
    l.bss_end = l.bss_start + MM_STATE_SIZE;
    l.stack_top = l.bss_end + LOADER_STACK_SIZE;
    l.copy_end = KERNEL_LOAD_ADDR + (l.bss_start - LOADER_ADDR);
    l.ram_end = 0x80000000ull + c.ram_size;
    auto h = payload::parse_header(stream);
    l.workspace_end = l.stack_top;
    if (h && h->props < 225) l.workspace_end += 4ull * lzma_workspace_words(h->lc(), h->lp());

    if (c.check) {
      Verdict v = check(stream, l, c.decode);
      if (!v.refusals.empty()) {
        std::string all;
        for (const std::string& w : v.refusals) all += (all.empty() ? "" : "\n") + w;
        throw Refusal(all);
      }
      p.notes = v.notes;
    }

    set.write("payload.lzma", stream);
    payload_object(c, tmp, "from payload.lzma");
    std::vector<std::string> defsyms;
    if (c.check && h) {
      defsyms.push_back("_kernel_size=" + n(h->size & 0xFFFFFFFFu));
      defsyms.push_back("_workspace_bytes=" + n(l.workspace_end - l.stack_top));
      defsyms.push_back("_board_ram_end=" + n(l.ram_end));
    }
    std::string map;
    link(c, tmp, "loader-linked.elf", defsyms, &map);
    set.write("loader.map", bytes_of(map));

    elf32::File linked = elf32::read((tmp / "loader-linked.elf").string());
    if (linked.symbol("_lzma_data_end") != l.lzma_data_end || linked.symbol("_stack_top") != l.stack_top)
      throw std::runtime_error("the link does not follow the memory map's rules");

    // The raw image: from LOADER_ADDR to the payload's last byte, gaps filled with zeros.
    run({c.tools.objcopy, "-O", "binary", "-j", ".text", "-j", ".rodata", "-j", ".lzma_data", "loader-linked.elf",
         "loader.bin"},
        tmp, "making loader.bin");
    // The image file: the raw image as a binary object named loader.bin (which names the
    // _binary_loader_bin_ symbols), its section renamed .text, read-only code.
    run({c.tools.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips", "--rename-section",
         ".data=.text,contents,alloc,load,readonly,code", "loader.bin", "loader-bin.o"},
        tmp, "wrapping loader.bin");
    run({c.tools.ld, "-EB", "-nostdlib", "--build-id=none", "-z", "max-page-size=0x1000", "-z",
         "common-page-size=0x1000", "-z", "noexecstack", "-T", fs::absolute(c.image_script).string(), "-o",
         "loader.elf", "loader-bin.o"},
        tmp, "linking loader.elf");

    const std::vector<std::string> listings{"loader.dis", "loader.sym"};
    if (c.listings) {
      std::string dis, sym;
      run({c.tools.objdump, "-d", "--no-show-raw-insn", "-j", ".text", "loader-linked.elf"}, tmp, "listing loader.dis",
          &dis);
      run({c.tools.nm, "-n", "loader-linked.elf"}, tmp, "listing loader.sym", &sym);
      set.write("loader.dis", bytes_of(dis));
      set.write("loader.sym", bytes_of(sym));
      products.insert(products.end(), listings.begin(), listings.end());
    } else {
      others = listings;  // an older set's listings would not match the new image
    }
  } catch (const Refusal&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + "; " + out_dir + " is left as it was");
  }
  set.commit(products, others);
  p.elf = set.final_path("loader.elf");
  p.bin = set.final_path("loader.bin");
  p.linked = set.final_path("loader-linked.elf");
  p.map = set.final_path("loader.map");
  return p;
}

}  // namespace imagebuild
