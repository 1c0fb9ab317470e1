// The few facts about MIPS32r2 instruction words that the simulator needs: which words are
// CACHE and SYNC (to hook them), which are branches or jumps (delay slots), which form the
// branch-to-itself halt loop, and the kseg0/kseg1 address windows. Pure functions.
#pragma once
#include <cstdint>

namespace boardsim::mips {

constexpr uint32_t KSEG0 = 0x80000000u, KSEG1 = 0xA0000000u, KSEG2 = 0xC0000000u;
constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;

constexpr bool is_unmapped_segment(uint32_t va) { return va >= KSEG0 && va < KSEG2; }
constexpr uint32_t physical(uint32_t va) { return va & PHYS_MASK; }

constexpr uint32_t opcode(uint32_t w) { return w >> 26; }
constexpr uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
constexpr int32_t simm16(uint32_t w) { return int16_t(w & 0xFFFF); }

// CACHE op, offset(base): major opcode 0x2F; the op is in the rt field.
constexpr bool is_cache(uint32_t w) { return opcode(w) == 0x2F; }
constexpr uint32_t cache_op(uint32_t w) { return rt(w); }
// SYNC, with any stype in bits 10..6.
constexpr bool is_sync(uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }
constexpr uint32_t sync_stype(uint32_t w) { return (w >> 6) & 31; }

// Every instruction with a delay slot: jumps, branches (likely ones too), coprocessor branches.
constexpr bool has_delay_slot(uint32_t w) {
  switch (opcode(w)) {
    case 0x00: {  // SPECIAL: jr, jalr
      const uint32_t funct = w & 0x3F;
      return funct == 0x08 || funct == 0x09;
    }
    case 0x01: {  // REGIMM: bltz, bgez, bltzl, bgezl, bltzal, bgezal, bltzall, bgezall
      const uint32_t op = rt(w);
      return op <= 0x03 || (op >= 0x10 && op <= 0x13);
    }
    case 0x02: case 0x03:                      // j, jal
    case 0x04: case 0x05: case 0x06: case 0x07:  // beq, bne, blez, bgtz
    case 0x14: case 0x15: case 0x16: case 0x17:  // the likely forms
      return true;
    case 0x11: case 0x12:  // COP1/COP2 branches (BC1x / BC2x)
      return rs(w) == 0x08;
    default:
      return false;
  }
}

// A branch or jump whose target is its own address whatever the registers hold:
// beq r,r,-1 (b . included), bgez $0,-1, j to itself.
constexpr bool branches_to_itself(uint32_t w, uint32_t pc) {
  if (opcode(w) == 0x04 && rs(w) == rt(w) && (w & 0xFFFF) == 0xFFFF) return true;
  if (opcode(w) == 0x01 && rs(w) == 0 && rt(w) == 0x01 && (w & 0xFFFF) == 0xFFFF) return true;
  if (opcode(w) == 0x02) return (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc;
  return false;
}

}  // namespace boardsim::mips
