// make bench: the loader's performance figures in one table, printed and written to
// <build>/bench/report.md. For each payload: how kernel-like it is (ratio, coded bits per
// output byte), its cost on the target counted in the board simulator (whole boot,
// lzma_decode alone, startup's copy and flush, the output flush), the host decoder against
// liblzma, and the image's code size and deepest stack.
// Usage: bench_report KERNEL_LIKE_DIR REPORT_FILE [--benchmark_* flags]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/host_speed.h"
#include "bench/payloads.h"
#include "bench/target_cost.h"
#include "tests/support/images/images.h"

namespace {

// Formats one double; f must hold exactly one floating-point conversion. Text around it passes
// through, so " (%.2f" opens a bracket that a later piece closes. snprintf cuts the result at 63
// characters.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// 1234567 -> "1,234,567"
std::string grouped(uint64_t v) {
  std::string s = std::to_string(v);
  // Works from the right so that an inserted comma never shifts a position still to come: for
  // 1234567, i is 4, then 1. Stopping at i > 0 keeps 123 from becoming ",123".
  for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_report KERNEL_LIKE_DIR REPORT_FILE [--benchmark_* flags]\n";
    // 64 marks a wrong command line; a failed measurement ends with 1.
    return 64;
  }
  const std::string kernel_like_dir = argv[1], report_file = argv[2];
  try {
    // The order of this vector fixes the column order and the index shared by target and host
    // below.
    const std::vector<bench::Payload> payloads = bench::make_payloads(kernel_like_dir);

    std::vector<bench::TargetCost> target;
    for (const bench::Payload& p : payloads) {
      std::cerr << "booting the " << p.name << " image in the simulator...\n";
      // A payload with a ready image is booted from that image's files; the others carry only a
      // stream, so an image is built around it first.
      if (!p.image_dir.empty()) {
        const std::string d = p.image_dir + "/loader";
        target.push_back(bench::measure_boot(d + ".elf", d + "-linked.elf", d + ".bin", p.kernel));
      } else {
        const imagebuild::Products img = images::build(images::loader(), p.stream, "bench-" + p.name);
        target.push_back(bench::measure_boot(img.elf, img.linked, img.bin, p.kernel));
      }
    }
    // The program name must come first: measure_host inserts its interleaving flag right behind
    // it, so the caller's flags follow and can override that default. The two positional arguments
    // are left out.
    std::vector<char*> gb_args{argv[0]};
    for (int i = 3; i < argc; ++i) gb_args.push_back(argv[i]);
    const std::vector<bench::HostSpeed> host = bench::measure_host(payloads, int(gb_args.size()), gb_args.data());

    // Rows of figures, one column per payload.
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    // Calls cell once per payload with the three results of the same index, so target and host
    // must each hold one entry per payload, in payload order.
    auto row = [&](const std::string& label, auto cell) {
      std::vector<std::string> cells;
      for (size_t i = 0; i < payloads.size(); ++i) cells.push_back(cell(payloads[i], target[i], host[i]));
      rows.emplace_back(label, cells);
    };
    using P = const bench::Payload&;
    using T = const bench::TargetCost&;
    using H = const bench::HostSpeed&;
    // A zero divisor gives 0.0, as for the output flush of an empty kernel, which has no lines.
    const auto per = [](uint64_t n, uint64_t d) { return d ? double(n) / double(d) : 0.0; };
    row("output bytes", [](P p, T, H) { return grouped(p.kernel.size()); });
    // The sizes are unsigned, so this relies on the stream holding at least its 13-byte header.
    row("coded bytes (stream less its 13-byte header)", [](P p, T, H) { return grouped(p.stream.size() - 13); });
    // Divides by the whole stream, header included, whereas the bits per byte below leave the
    // header out: 1,000,013 stream bytes for 4,000,000 output bytes give 8 * 1,000,000 / 4,000,000
    // = 2.000.
    row("compression ratio", [&](P p, T, H) { return fmt("%.2f:1", per(p.kernel.size(), p.stream.size())); });
    row("coded bits per output byte", [&](P p, T, H) { return fmt("%.3f", 8 * per(p.stream.size() - 13, p.kernel.size())); });
    row("**target: whole boot, instructions per output byte**", [&](P p, T t, H) { return "**" + fmt("%.2f", per(t.boot, p.kernel.size())) + "**"; });
    row("target: whole boot, instructions", [](P, T t, H) { return grouped(t.boot); });
    row("target: lzma_decode, instructions per output byte", [&](P p, T t, H) { return fmt("%.2f", per(t.decode, p.kernel.size())); });
    row("target: lzma_decode, instructions", [](P, T t, H) { return grouped(t.decode); });
    row("target: startup copy, instructions (per word, per byte)", [&](P, T t, H) {
      // A word is four bytes, so 6 instructions per word would show as "(6.00, 1.50)".
      return grouped(t.copy) + fmt(" (%.2f", per(t.copy, t.copy_words)) + fmt(", %.2f)", per(t.copy, 4 * t.copy_words));
    });
    row("target: startup flush, instructions (per line)", [&](P, T t, H) { return grouped(t.image_flush) + fmt(" (%.2f)", per(t.image_flush, t.image_lines)); });
    row("target: output flush, instructions (per line)", [&](P, T t, H) { return grouped(t.output_flush) + fmt(" (%.2f)", per(t.output_flush, t.output_lines)); });
    // What remains after the four measured phases. They must lie inside the boot and not overlap,
    // or the unsigned difference would wrap.
    row("target: rest of the boot (banner, header, messages), instructions", [](P, T t, H) { return grouped(t.boot - t.decode - t.copy - t.image_flush - t.output_flush); });
    row("target: deepest stack use, bytes", [](P, T t, H) { return grouped(t.stack_depth); });
    row("host: ours (lzma_host_fast, -O2), MB/s", [](P, T, H h) { return fmt("%.1f", h.ours_mb_s); });
    row("host: liblzma, MB/s", [](P, T, H h) { return fmt("%.1f", h.liblzma_mb_s); });
    // Above 1 means the loader's decoder is the faster one.
    row("**host: ours / liblzma**", [](P, T, H h) { return "**" + fmt("%.2f", h.ours_mb_s / h.liblzma_mb_s) + "**"; });
    row("image: code bytes [LOADER_ADDR, _rodata_start)", [](P, T t, H) { return grouped(t.code_bytes); });
    row("image: read-only data bytes [_rodata_start, _lzma_data_start)", [](P, T t, H) { return grouped(t.rodata_bytes); });
    row("**image: code + read-only data bytes**", [](P, T t, H) { return "**" + grouped(t.code_bytes + t.rodata_bytes) + "**"; });

    // The table is completed in memory first, so console and file get the same text, and an
    // exception during measuring leaves the report file unopened.
    std::ostringstream md;
    md << "| figure |";
    for (const auto& p : payloads) md << " " << p.name << " |";
    md << "\n|---|";
    // One right-aligned column per payload, matching the header's cells after the left-aligned
    // label.
    for (size_t i = 0; i < payloads.size(); ++i) md << "---:|";
    md << "\n";
    for (const auto& [label, cells] : rows) {
      md << "| " << label << " |";
      for (const auto& c : cells) md << " " << c << " |";
      md << "\n";
    }
    std::cout << "\n" << md.str();
    std::ofstream(report_file) << md.str();
    std::cout << "\n(written to " << report_file << ")\n";
  } catch (const std::exception& e) {
    // Failed checks arrive here too, such as a boot that misses the kernel or a decoder whose
    // output differs from the input, so no table appears with figures from a wrong decode.
    std::cerr << "bench_report: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
