// The unpack sequence, run once by unpack_and_start (unpack/entry.S) on the loader's stack
// at the link address, with unpack_state zeroed by startup: banner, stream header,
// properties, decoding straight into KERNEL_LOAD_ADDR, cache flush over the output, start
// message. Every failure prints its message and halts on the spot; success returns the
// kernel's entry address for the hand-off.
#include "unpack/unpack.h"

#include "boot/memory_map.h"
#include "boot/spin.h"
#include "console/console.h"
#include "unpack/cache_ops.h"
#include "unpack/lzma_decode.h"

extern "C" {

UnpackState unpack_state;

// Takes the next header byte. No bound is tested here: the caller has made sure that the
// payload holds all 13 header bytes.
__attribute__((noinline)) uint32_t stream_read_byte() {
  UnpackState& st = unpack_state;
  st.input_remaining -= 1;
  uint32_t byte = *reinterpret_cast<const uint8_t*>(st.input_cursor);
  st.input_cursor += 1;
  return byte;
}

// Writes back and invalidates the data cache, then invalidates the instruction cache, on
// every line of [start, start + size), both end lines included; no sync after it.
__attribute__((noinline)) void flush_kernel_caches(uint32_t start, uint32_t size) {
  if (size == 0) return;
  uint32_t line = start & ~(CACHE_LINE_SIZE - 1);
  const uint32_t last = (start + size - 1) & ~(CACHE_LINE_SIZE - 1);
  for (;;) {
    cache_writeback_inv_d(line);
    cache_invalidate_i(line);
    if (line == last) break;
    line += CACHE_LINE_SIZE;
  }
}

void system_halt() {
  console_printf("\nSystem halted!\n");
  spin_forever();
}

void data_error_exit() {
  console_printf("failed, ");
  console_printf("data error!\n");
  system_halt();
}

// The decoding, with the values read back from unpack_state. A routine of its own, so that
// the eight-argument call's stack space is not part of the frame under every print call.
__attribute__((noinline)) static void decode_kernel() {
  UnpackState& st = unpack_state;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(st.input_cursor);
  st.workspace = reinterpret_cast<uint32_t>(_stack_top);
  if (!lzma_decode(in, in + st.input_remaining, reinterpret_cast<uint8_t*>(KERNEL_LOAD_ADDR),
                   st.output_size, st.lc, st.lp, st.pb, reinterpret_cast<uint32_t*>(_stack_top)))
    data_error_exit();
}

uint32_t unpack_kernel() {
  UnpackState& st = unpack_state;
  console_printf("\n\nTovrisk kernel loader for AR7XXX/AR9XXX\n");
  console_printf("Single-pass LZMA unpacker, straight to RAM\n");

  st.kernel_load_addr = KERNEL_LOAD_ADDR;
  st.input_cursor = reinterpret_cast<uint32_t>(_lzma_data_start);
  st.input_remaining = uint32_t(_lzma_data_end - _lzma_data_start);

  // Our own guard: a stream shorter than its header is refused before a byte is read, so
  // no read goes past _lzma_data_end. (The image build never makes such an image.)
  if (st.input_remaining < 13) {
    console_printf("LZMA stream shorter than its header!\n");
    system_halt();
  }

  // The header: properties and dictionary size, then the size's low and high words.
  // Written out rather than looped: a loop would hold its counter in a saved register,
  // and this frame lies under every print call.
  uint8_t props_dict[5];
  props_dict[0] = uint8_t(stream_read_byte());
  props_dict[1] = uint8_t(stream_read_byte());
  props_dict[2] = uint8_t(stream_read_byte());
  props_dict[3] = uint8_t(stream_read_byte());
  props_dict[4] = uint8_t(stream_read_byte());
  uint32_t size = stream_read_byte();
  size |= stream_read_byte() << 8;
  size |= stream_read_byte() << 16;
  size |= stream_read_byte() << 24;
  st.output_size = size;
  for (int i = 0; i < 4; ++i) stream_read_byte();  // high word: not used

  uint32_t props = props_dict[0];
  if (props >= 225) {
    console_printf("Incorrect LZMA stream properties!\n");
    system_halt();
  }
  // Our own guard: a size that does not fit below the loader (the all-ones size of a
  // stream of unstated length among them) is refused before anything is decoded, so the
  // decoding never writes at or above LOADER_ADDR.
  if (st.output_size > MAX_KERNEL_SIZE) {
    console_printf("Kernel too large for the room below the loader!\n");
    system_halt();
  }

  uint32_t pb = 0, lp = 0;
  while (props >= 45) { props -= 45; ++pb; }
  st.pb = pb;
  while (props >= 9) { props -= 9; ++lp; }
  st.lp = lp;
  st.lc = props;

  console_printf("Decompressing kernel... ");
  decode_kernel();
  console_printf("done!\n");

  flush_kernel_caches(st.kernel_load_addr, st.output_size);
  console_printf("Starting kernel at %08x...\n\n", st.kernel_load_addr);
  return st.kernel_load_addr;
}

}  // extern "C"
