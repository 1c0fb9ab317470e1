// What a file given to mkimage plainly is, from its first bytes: an ELF file (a vmlinux, whole),
// an .xz file or an LZMA stream in the .lzma form. mkimage takes a raw kernel image as --kernel
// and an .lzma stream as --payload; these are the likely mistakes, and each is refused with a
// sentence that says what to give instead. Conservative: anything short of a plain match is
// taken as what the option says it is.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace imagebuild {

enum class FileKind { Other, Elf, Xz, Lzma };

FileKind file_kind(std::span<const uint8_t> bytes);

// Why `bytes`, read from `path`, cannot be the raw kernel of a working image (too small to
// hold an instruction, too large for the room below the loader, or one of the kinds above),
// or "" when it can.
std::string kernel_refusal(std::span<const uint8_t> bytes, const std::string& path);

}  // namespace imagebuild
