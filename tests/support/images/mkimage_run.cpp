// mkimage as a child process, and the files around it; see mkimage_run.h.
#include "tests/support/images/mkimage_run.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/images/images.h"

namespace images {
namespace fs = std::filesystem;

// Runs a host program in a child process and collects its exit status and both output streams,
// with helpers for judging the text and the files it leaves. Runs of mkimage go through
// run_program, which forks, applies the limits in the child, then drains two pipes until both
// close before it reaps the child. No state is kept between calls.
Run run_mkimage(const std::vector<std::string>& args, const Limits& limits) {
  return run_program(mkimage_path(), args, limits);
}

// Each piece between stars is searched for from the end of the previous one, and the ends are not
// anchored: "a*c" fits "xabcd", with "a" at 1 and "c" at 3. Empty text has no lines, so even an
// empty pattern fails there.
bool has_line(const std::string& text, const std::string& pattern) {
  for (size_t start = 0; start < text.size();) {
    // A last line without a line feed counts too: npos is cut down to the text's size.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    size_t at = 0, from = 0;
    bool found = true;
    for (size_t star; found; from = star + 1) {
      star = pattern.find('*', from);
      const std::string part = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
      at = line.find(part, at);
      found = at != std::string::npos;
      if (found) at += part.size();
      if (star == std::string::npos) break;
    }
    if (found) return true;
    start = end + 1;
  }
  return false;
}

Run run_program(const std::string& path, const std::vector<std::string>& args, const Limits& limits) {
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Set after the fork, so the limits bind the child and not the test process.
    if (limits.file_size) {
      const rlimit r{limits.file_size, limits.file_size};
      ::setrlimit(RLIMIT_FSIZE, &r);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    }
    if (limits.address_space) {
      const rlimit r{limits.address_space, limits.address_space};
      ::setrlimit(RLIMIT_AS, &r);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Run r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  // Both pipes are read as data comes; reading one to its end first could leave the child blocked
  // on the other, full one.
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so a closed stream is not reported again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that could not be executed shows up as 127, from the child's _exit.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string startup_only_objects() {
  std::string list;
  for (const std::string& o : startup_only().objects) list += (list.empty() ? "" : ",") + o;
  return list;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing here brings out a failed open or a late write error, which the destructor would
  // swallow.
  if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

std::map<std::string, std::vector<uint8_t>> files_in(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // The entry keeps even an empty folder visible.
    if (e.is_directory()) files[name + "/"] = {};
    else files[name] = read_file(e.path().string());
  }
  return files;
}

}  // namespace images
