// What the loader prints, as the tests expect it: its console texts in the sequences that
// each ending produces, and the rule by which they reach the wire (a carriage return after
// every line feed). One place, so every system test compares against the same bytes.
#pragma once
#include <string>

namespace loader_console {

// The text with every line feed followed by a carriage return, as the UART sends it.
inline std::string wire(const std::string& text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += '\r';
  }
  return out;
}

inline const std::string kBanner =
    "\n\nTovrisk kernel loader for AR7XXX/AR9XXX\n"
    "Single-pass LZMA unpacker, straight to RAM\n";

// The whole console of each ending, before the carriage returns.
inline const std::string kSuccess = kBanner + "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
inline const std::string kDataError = kBanner + "Decompressing kernel... failed, data error!\n\nSystem halted!\n";
inline const std::string kBadProperties = kBanner + "Incorrect LZMA stream properties!\n\nSystem halted!\n";
inline const std::string kTooLarge = kBanner + "Kernel too large for the room below the loader!\n\nSystem halted!\n";
inline const std::string kTooShort = kBanner + "LZMA stream shorter than its header!\n\nSystem halted!\n";

}  // namespace loader_console
