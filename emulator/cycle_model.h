// The runner's estimate of Cortex-M3 cycles, per translated block of
// instructions. Figures are the core's documented ones for zero-wait-state
// memory, plus what the STM32F1 flash adds:
//
//   data processing, moves, MUL, IT, hints, MRS/MSR, CPS   1
//   LDR/STR (any size), LDREX/STREX                        2
//   LDM/STM/PUSH/POP of n registers                        1 + n
//   LDRD/STRD                                              3
//   MLA/MLS 2, SMULL/UMULL 4, SMLAL/UMLAL 5 (the core takes 3-7 by operand)
//   SDIV/UDIV                                              7 (the core takes 2-12)
//   B, B<c>, CBZ, BL, BX, TBB/TBH (2)                      1 (+ refill when taken)
//   ISB                                                    1 + refill
//
// A branch is taken when the next block does not start where this one ends;
// a taken branch (and any other write of the PC) costs a pipeline refill of
// 2 cycles, plus the flash wait states when the target is in flash.
//
// Flash (FLASH_ACR LATENCY wait states, 2 at 72 MHz): with the prefetch buffer
// on, the flash delivers one 8-byte line per 1 + ws cycles while the core
// executes. A block's first line came with the refill of the branch into it
// or with the previous line's prefetch, so a block costs the larger of its
// execution cycles and (lines - 1) x (1 + ws). With prefetch off, every line
// adds its wait states. A PC-relative load (literal pool) reads flash and
// adds the wait states. RAM has none.
//
// Exceptions: entry 12 cycles, return 10, tail-chaining 6, each plus the wait
// states of the vector fetch and the refill at the new PC.
//
// Peripheral accesses cost what their load or store costs: the board's own
// per-access charge is switched off while the image runs (Board::
// set_access_cycles(0)), so no access is paid twice.
#pragma once
#include <cstdint>
#include <span>

#include "thumb_decode.h"

namespace emu {

struct CycleModel {
  static constexpr unsigned kRefill = 2;
  static constexpr unsigned kEntry = 12;
  static constexpr unsigned kReturn = 10;
  static constexpr unsigned kTailChain = 6;
  static constexpr unsigned kLineBytes = 8;

  // Cycles of one instruction at zero wait states, a branch not taken.
  static unsigned cycles(const Insn& in);
};

// The cycle-relevant summary of a block, independent of the flash settings.
struct BlockCost {
  uint32_t exec = 0;      // execution cycles at zero wait states
  uint16_t literals = 0;  // PC-relative loads
  uint16_t lines = 0;     // 8-byte lines the block spans
  // Cycles with `ws` wait states for a block in flash (`in_flash`) or RAM.
  uint32_t cycles(unsigned ws, bool prefetch, bool in_flash) const;
};

BlockCost block_cost(uint32_t address, std::span<const Insn> insns);
inline unsigned refill_cycles(unsigned ws, bool target_in_flash) {
  return CycleModel::kRefill + (target_in_flash ? ws : 0);
}

}  // namespace emu
