// The image build's products as one set. A build writes every product into a scratch folder
// inside the output folder (so on the same file system) and renames them into place only once
// all of them are complete: the output folder then holds either its old set or the whole new
// one, never a mix or a truncated file, whatever fails on the way (a full disk, a tool). The
// scratch folder goes on every path; an output folder the build had to make goes too unless
// the new set was put in place.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace imagebuild {

class OutputSet {
 public:
  // Makes `out_dir` (and the folders above it) when missing, and the scratch folder in it.
  // Throws std::runtime_error with the system's reason.
  explicit OutputSet(const std::string& out_dir);
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  const std::filesystem::path& scratch() const { return scratch_; }
  // Where a product lands: out_dir/name.
  std::string final_path(const std::string& name) const { return (out_ / name).string(); }
  // Writes scratch/name whole; a failure names the product as out_dir/name.
  void write(const std::string& name, std::span<const uint8_t> bytes) const;
  // Moves scratch/name into out_dir for each of `products`, and removes from out_dir the
  // `others` that the new set does not have, so that none is left from an older set.
  void commit(const std::vector<std::string>& products, const std::vector<std::string>& others);

 private:
  void clean_up();  // the destructor's work, also for a constructor that fails half-way

  std::filesystem::path out_, scratch_;
  std::vector<std::filesystem::path> made_;  // folders made here, the outermost first
  bool committed_ = false;
};

}  // namespace imagebuild
