// The products' scratch folder and their move into place; see output_set.h.
#include "tools/output_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tools/cli.h"

namespace imagebuild {
namespace fs = std::filesystem;

OutputSet::OutputSet(const std::string& out_dir) : out_(out_dir) {
  // Each missing folder from the outermost in, remembered so that a failed build can take
  // away what it made and nothing else.
  fs::path at;
  // For build/image, at is build and then build/image. stat follows links, so a link to a folder
  // passes as a folder.
  for (const fs::path& part : out_) {
    at /= part;
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      clean_up();
      throw std::runtime_error("cannot make the folder " + out_dir + ": " + at.string() + " is not a folder");
    }
    // Only a folder made by this call is recorded. EEXIST means the name appeared after the stat;
    // it stays out of made_ and so is not removed here.
    if (::mkdir(at.c_str(), 0777) == 0) {
      made_.push_back(at);
    } else if (errno != EEXIST) {
      // Saved first, because the file calls in clean_up may change errno. clean_up is called by
      // hand since a constructor that throws gets no destructor call.
      const int e = errno;
      clean_up();
      throw std::runtime_error("cannot make the folder " + at.string() + ": " + cli::reason(e));
    }
  }
  std::string tmpl = (out_ / ".mkimage-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it works on tmpl's own buffer. scratch_ is set
  // only after success, so clean_up has no scratch folder to remove before that.
  if (!::mkdtemp(tmpl.data())) {
    const int e = errno;
    clean_up();
    throw std::runtime_error("cannot write into " + out_dir + ": " + cli::reason(e));
  }
  scratch_ = tmpl;
}

OutputSet::~OutputSet() { clean_up(); }

void OutputSet::clean_up() {
  // Errors go into ec and are dropped, so that clean-up neither throws from the destructor nor
  // hides the constructor's own error.
  std::error_code ec;
  if (!scratch_.empty()) fs::remove_all(scratch_, ec);
  scratch_.clear();
  // The folders made here, innermost first, each only when empty.
  if (!committed_)
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ec);
  made_.clear();
}

void OutputSet::write(const std::string& name, std::span<const uint8_t> bytes) const {
  auto fail = [&](int e) { return std::runtime_error("cannot write " + final_path(name) + ": " + cli::reason(e)); };
  const fs::path p = scratch_ / name;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw fail(errno);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in; the value is taken before close can
      // change it.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      throw fail(e);
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw fail(errno);
}

void OutputSet::commit(const std::vector<std::string>& products, const std::vector<std::string>& others) {
  for (const std::string& name : products)
    if (::rename((scratch_ / name).c_str(), final_path(name).c_str()) != 0)
      throw std::runtime_error("cannot put " + final_path(name) + " in place: " + cli::reason(errno));
  // Old leftovers go only after every new product is in place; ENOENT just means there was none.
  for (const std::string& name : others)
    if (::unlink(final_path(name).c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("cannot remove the old " + final_path(name) + ": " + cli::reason(errno));
  committed_ = true;
}

}  // namespace imagebuild
