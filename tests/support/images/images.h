// Test-side image making: builds real image files with the project's image build, into a
// folder of their own under the build tree, from chosen payloads and chosen objects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image_build.h"

namespace images {

// The loader as shipped: startup, the main routine, the console.
imagebuild::Config loader();
// startup alone, with a main routine that only halts: for tests of the entry routine and
// the layout. Its payload is never decoded, so the build skips the trial decoding (the
// layout's checks stay on) and takes fake streams.
imagebuild::Config startup_only();

// Builds an image into <build>/test-images/<pid>/<name>/ (emptied first; the process's
// folder goes when it exits).
imagebuild::Products build(const imagebuild::Config& config, const std::vector<uint8_t>& stream,
                           const std::string& name);

// A fresh, empty folder <build>/test-images/<pid>/<name> (it goes with the process's folder).
std::string fresh_dir(const std::string& name);

// A stream header (13 bytes) followed by filler bytes up to total bytes.
std::vector<uint8_t> fake_stream(uint32_t total, uint8_t props = 0x5d, uint64_t size = 0,
                                 uint32_t dict = 8u << 20);

std::vector<uint8_t> read_file(const std::string& path);
std::string test_kernel_path();   // the raw test kernel
std::string mkimage_path();       // the mkimage command
std::string objdump_path();       // the cross objdump

}  // namespace images
