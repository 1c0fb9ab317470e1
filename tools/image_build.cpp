// The image build, step by step: learn the size of code and read-only data from a link with
// a header-only payload, lay out the real payload by the memory map's rules, refuse what
// breaks a limit (with the numbers), link at LOADER_ADDR, take the raw image and wrap it.
// External tools run through posix_spawn with an argument vector: no shell sees a path.
#include "tools/image_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/memory_map.h"
#include "tools/elf32.h"
#include "tools/image_build_config.h"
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

void run(const std::vector<std::string>& argv, const std::string& stdout_path = "",
         const std::string& cwd = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fs::path(argv[0]).filename().string() + " failed");
}

void write_file(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The payload as an object whose one section, .lzma_data, holds its bytes. The flags keep
// "contents": without it objcopy would turn the section into one without bytes.
// objcopy runs in the stream's folder so that the symbols it adds have a fixed name.
void payload_object(const Config& c, const fs::path& stream, const fs::path& obj) {
  run({c.tools.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
       "--rename-section", ".data=.lzma_data,contents,alloc,load,readonly,data",
       stream.filename().string(), fs::absolute(obj).string()},
      "", fs::absolute(stream).parent_path().string());
}

void link(const Config& c, const fs::path& payload_obj, const fs::path& out, const fs::path& map,
          const std::vector<std::string>& defsyms) {
  std::vector<std::string> argv{c.tools.ld, "-EB", "-nostdlib", "--build-id=none",
                                "-z", "max-page-size=0x1000", "-z", "noexecstack",
                                "--orphan-handling=error", "-T", c.loader_script,
                                "-Map", map.string(), "-o", out.string()};
  for (const std::string& d : defsyms) argv.push_back("--defsym=" + d);
  argv.insert(argv.end(), c.objects.begin(), c.objects.end());
  argv.push_back(payload_obj.string());
  run(argv);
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

std::vector<std::string> check(std::span<const uint8_t> stream, const Layout& l) {
  std::vector<std::string> why;
  auto h = payload::parse_header(stream);
  if (!h) {
    why.push_back("the payload is " + std::to_string(stream.size()) +
                  " bytes; a stream needs at least its 13-byte header");
    return why;
  }
  if (h->props >= 225)
    why.push_back("the properties byte is " + std::to_string(h->props) +
                  "; it must be below 225 (lc + 9*lp + 45*pb with lc <= 8, lp <= 4, pb <= 4)");
  if (h->size == payload::UNKNOWN_SIZE)
    why.push_back("the header states no uncompressed size (all ones); the loader needs the exact kernel size");
  else if (h->size > MAX_KERNEL_SIZE)
    why.push_back("the uncompressed size is " + std::to_string(h->size) + " bytes; at most " +
                  std::to_string(MAX_KERNEL_SIZE) + " fit between KERNEL_LOAD_ADDR " +
                  hex(KERNEL_LOAD_ADDR) + " and LOADER_ADDR " + hex(LOADER_ADDR));
  if (l.copy_end > LOADER_ADDR)
    why.push_back("the image as loaded, up to _bss_start, ends at " + hex(l.copy_end) +
                  ", " + std::to_string(l.copy_end - LOADER_ADDR) +
                  " bytes past LOADER_ADDR " + hex(LOADER_ADDR) +
                  ": startup's upward copy would overwrite its own source");
  if (h->props < 225 && l.workspace_end > l.ram_end)
    why.push_back("the probability workspace for lc " + std::to_string(h->lc()) + " + lp " +
                  std::to_string(h->lp()) + " ends at " + hex(l.workspace_end) +
                  ", past the end of the board's RAM at " + hex(l.ram_end));
  return why;
}

Products build(const Config& c, std::span<const uint8_t> stream, const std::string& out_dir) {
  fs::path out(out_dir);
  fs::create_directories(out);
  fs::path tmp = out / ".build";
  fs::create_directories(tmp);

  // Code and read-only data come first; a link with a bare header tells where they end.
  const std::vector<uint8_t> bare{0x5d, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_file(tmp / "payload.lzma", bare);
  payload_object(c, tmp / "payload.lzma", tmp / "payload.o");
  link(c, tmp / "payload.o", tmp / "probe.elf", tmp / "probe.map", {});
  const uint32_t data_start = *elf32::read((tmp / "probe.elf").string()).symbol("_lzma_data_start");

  Layout l{};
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
    std::vector<std::string> why = check(stream, l);
    if (!why.empty()) {
      std::string all;
      for (const std::string& w : why) all += (all.empty() ? "" : "\n") + w;
      throw Refusal(all);
    }
  }

  write_file(tmp / "payload.lzma", stream);
  payload_object(c, tmp / "payload.lzma", tmp / "payload.o");
  fs::copy_file(tmp / "payload.lzma", out / "payload.lzma", fs::copy_options::overwrite_existing);
  Products p{(out / "loader.elf").string(), (out / "loader.bin").string(),
             (out / "loader-linked.elf").string(), (out / "loader.map").string(), l};
  std::vector<std::string> defsyms;
  if (c.check && h) {
    defsyms.push_back("_kernel_size=" + std::to_string(h->size & 0xFFFFFFFFu));
    defsyms.push_back("_workspace_bytes=" + std::to_string(l.workspace_end - l.stack_top));
    defsyms.push_back("_board_ram_end=" + std::to_string(l.ram_end));
  }
  link(c, tmp / "payload.o", p.linked, p.map, defsyms);

  elf32::File linked = elf32::read(p.linked);
  if (linked.symbol("_lzma_data_end") != l.lzma_data_end || linked.symbol("_stack_top") != l.stack_top)
    throw std::runtime_error("the link does not follow the memory map's rules");

  // The raw image: from LOADER_ADDR to the payload's last byte, gaps filled with zeros.
  run({c.tools.objcopy, "-O", "binary", "-j", ".text", "-j", ".rodata", "-j", ".lzma_data",
       p.linked, p.bin});
  // The image file: the raw image as a binary object named loader.bin (which names the
  // _binary_loader_bin_ symbols), its section renamed .text, read-only code.
  fs::path bin_copy = tmp / "loader.bin";
  fs::copy_file(p.bin, bin_copy, fs::copy_options::overwrite_existing);
  run({c.tools.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
       "--rename-section", ".data=.text,contents,alloc,load,readonly,code", "loader.bin",
       "loader-bin.o"},
      "", fs::absolute(tmp).string());
  run({c.tools.ld, "-EB", "-nostdlib", "--build-id=none", "-z", "max-page-size=0x1000", "-z",
       "common-page-size=0x1000", "-z", "noexecstack", "-T", c.image_script, "-o", p.elf,
       (tmp / "loader-bin.o").string()});

  if (c.listings) {
    run({c.tools.objdump, "-d", "--no-show-raw-insn", "-j", ".text", p.linked}, (out / "loader.dis").string());
    run({c.tools.nm, "-n", p.linked}, (out / "loader.sym").string());
  }
  fs::remove_all(tmp);
  return p;
}

}  // namespace imagebuild
