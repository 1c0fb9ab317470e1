// Running the host commands (mkimage, boardsim) as a user does, for the tests of its edge: an argument vector
// (no shell, so empty and odd arguments arrive as given), its standard output and error apart,
// its exit status; optionally under resource limits that make the machine fail on purpose (a
// file-size limit with SIGXFSZ ignored, so that a write fails part-way, and the tools that
// mkimage runs inherit it; an address-space limit, so that a large allocation fails).
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace images {

struct Limits {
  uint64_t file_size = 0;      // RLIMIT_FSIZE in bytes; 0: none
  uint64_t address_space = 0;  // RLIMIT_AS in bytes; 0: none
};

struct Run {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out, err;
};

// `program` (a path) with `args`, as a user runs it.
Run run_program(const std::string& program, const std::vector<std::string>& args, const Limits& limits = {});
Run run_mkimage(const std::vector<std::string>& args, const Limits& limits = {});

// Whether one line of `text` holds `pattern`, whose '*' stands for any run of characters
// (for figures that depend on liblzma's version, on garbage bytes or on a folder's name).
bool has_line(const std::string& text, const std::string& pattern);

// The --objects value that links startup alone, as startup_only() does.
std::string startup_only_objects();

void write_file(const std::string& path, std::span<const uint8_t> bytes);
// Every file under `dir`, by its name relative to it (folders end in '/'); empty when `dir`
// does not exist.
std::map<std::string, std::vector<uint8_t>> files_in(const std::string& dir);

}  // namespace images
