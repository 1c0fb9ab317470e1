// Strict boots for the reliability tests (see strict_boot.h).
#include "tests/system/reliability/strict_boot.h"

#include <algorithm>
#include <sstream>

#include "boot/memory_map.h"
#include "tests/support/images/images.h"
#include "tools/elf32.h"
#include "tools/payload.h"
#include "unpack/lzma_decode.h"

namespace strict {

// The order of the tests decides the verdict when several apply: properties 225 with an oversized
// size field gives BadProperties, not TooLarge.
Verdict verdict(const std::vector<uint8_t>& stream) {
  const auto h = payload::parse_header(stream);
  if (!h) return Verdict::TooShort;
  if (h->props >= 225) return Verdict::BadProperties;
  // Only the low word counts, so 0x0000000100000032 is judged as 50 bytes. A size of exactly
  // MAX_KERNEL_SIZE still decodes.
  if ((h->size & 0xFFFFFFFFu) > MAX_KERNEL_SIZE) return Verdict::TooLarge;
  return Verdict::Decode;
}

Boot boot(const std::vector<uint8_t>& stream, const std::string& name, Where where,
          boardsim::Options options, bool checked) {
  Boot b;
  imagebuild::Config c = images::loader();
  c.check = checked;
  c.listings = false;
  b.stream = stream;
  b.where = where;
  b.verdict = verdict(stream);
  b.image = images::build(c, stream, name);
  b.sym = elf32::read(b.image.linked).symbol_map();
  const uint32_t data_end = b.sym.at("_lzma_data_end"), bss_start = b.sym.at("_bss_start");
  const uint32_t stack_top = b.sym.at("_stack_top");

  // For a refused payload both sizes stay 0: the output range is empty and the state range ends at
  // the stack top, so a store into the output region counts as stray.
  if (b.verdict == Verdict::Decode) {
    const payload::Header h = *payload::parse_header(stream);
    b.output_size = uint32_t(h.size);
    b.workspace_bytes = 4 * lzma_workspace_words(h.lc(), h.lp());
  }
  const boardsim::Range output{KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + b.output_size};
  const boardsim::Range state{bss_start, stack_top + b.workspace_bytes};
  // RAM up to 1 MiB past the workspace: the board has more, but a smaller RAM is quicker
  // to set up; an access beyond it ends the run as a bad access, which fails as well.
  const uint32_t ram_needed = (stack_top + b.workspace_bytes - 0x80000000u + (2u << 20) - 1) & ~((1u << 20) - 1);
  // The sum above is cut to whole MiB: a workspace ending at offset 0x812340 gives 0xA00000. The
  // minimum keeps a smaller RAM if the caller asked for one.
  options.ram_size = std::min(options.ram_size, ram_needed);
  options.check_reads = true;
  options.enter_at_link = where == Where::LinkAddress;
  options.allowed_writes = {state, output};
  options.allowed_reads = {{LOADER_ADDR, data_end}, state, output};
  // Only a loader entered at the load address copies itself, so only then are the destination
  // writable and the equally long source readable.
  if (where == Where::LoadAddress) {
    options.allowed_writes.push_back({LOADER_ADDR, bss_start});
    options.allowed_reads.push_back({KERNEL_LOAD_ADDR, KERNEL_LOAD_ADDR + (bss_start - LOADER_ADDR)});
  }

  // The output region as the firmware leaves it: the image as loaded, then the RAM fill.
  b.initial_output.assign(b.output_size, options.ram_fill);
  // The image is loaded at KERNEL_LOAD_ADDR, where the output region also starts, so its bytes
  // replace the fill up to the shorter of the two.
  if (where == Where::LoadAddress) {
    const std::vector<uint8_t> bin = images::read_file(b.image.bin);
    for (size_t i = 0; i < bin.size() && i < b.initial_output.size(); ++i) b.initial_output[i] = bin[i];
  }

  b.board = std::make_unique<boardsim::Board>(options);
  b.board->load_image_file(b.image.elf);
  b.board->load_symbols(b.image.linked);
  b.r = b.board->run();
  return b;
}

std::vector<boardsim::CacheEvent> Boot::output_flush() const {
  std::vector<boardsim::CacheEvent> after;
  bool seen_sync = where == Where::LinkAddress;
  for (const boardsim::CacheEvent& e : r.cache) {
    // Testing before updating the flag leaves out the first sync itself: writeback, invalidate,
    // sync, writeback, invalidate yields the last two. Without a sync, a load-address boot yields
    // nothing.
    if (seen_sync) after.push_back(e);
    seen_sync = seen_sync || e.kind == boardsim::CacheEvent::Sync;
  }
  return after;
}

std::string describe(const boardsim::Result& r) {
  std::ostringstream s;
  s << boardsim::to_string(r.end) << " (" << r.end_detail << ")" << std::hex;
  if (r.stray_writes) {
    // The stream is still in hex here, so the count needs std::dec. The at(0) calls rely on a
    // nonzero count coming with a recorded address and pc.
    s << "; " << std::dec << r.stray_writes << " stray writes, first at 0x" << std::hex
      << r.first_stray_writes.at(0) << " by pc 0x" << r.first_stray_write_pcs.at(0);
  }
  if (r.stray_reads) {
    s << "; " << std::dec << r.stray_reads << " stray reads, first at 0x" << std::hex
      << r.first_stray_reads.at(0) << " by pc 0x" << r.first_stray_read_pcs.at(0);
  }
  for (const std::string& f : r.uart_faults) s << "; UART: " << f;
  for (const std::string& f : r.coherence_faults) s << "; coherence: " << f;
  return s.str();
}

}  // namespace strict
