/*
 * Estimates the cycles of a translated block in two steps: block_cost sums a block's instructions
 * once into a BlockCost, and BlockCost::cycles then applies the wait states, prefetch setting and
 * memory kind to that sum.
 */
#include "cycle_model.h"

#include <algorithm>

namespace emu {

unsigned CycleModel::cycles(const Insn& in) {
  switch (in.op) {
    case Op::Load:
    case Op::Store:
      return 2;
    case Op::LoadMultiple:
    case Op::StoreMultiple:
      return 1u + in.regs;
    case Op::LoadDual:
    case Op::StoreDual:
      return 3;
    case Op::TableBranch:
      return 2;
    case Op::MultiplyAcc:
      return 2;
    case Op::MultiplyLong:
      return 4;
    case Op::MultiplyLongAcc:
      return 5;
    case Op::Divide:
      return 7;
    case Op::Isb:
      return 1 + kRefill;
    default:
      return 1;
  }
}

uint32_t BlockCost::cycles(unsigned ws, bool prefetch, bool in_flash) const {
  if (!in_flash) return exec;
  const uint32_t run = exec + literals * ws;
  if (!prefetch) return run + lines * ws;
  return std::max<uint32_t>(run, (lines - 1u) * (1u + ws));
}

BlockCost block_cost(uint32_t address, std::span<const Insn> insns) {
  BlockCost c;
  uint32_t size = 0;
  for (const Insn& in : insns) {
    c.exec += CycleModel::cycles(in);
    if (in.literal) ++c.literals;
    size += in.size;
  }
  if (size != 0) {
    const uint32_t first = address / CycleModel::kLineBytes;
    // The line of the last byte counts, not of the byte after it, hence the - 1, which needs a
    // nonzero size. 8 bytes from 0x08000004 end at 0x0800000B and span 2 lines.
    const uint32_t last = (address + size - 1) / CycleModel::kLineBytes;
    c.lines = static_cast<uint16_t>(last - first + 1);
  }
  return c;
}

}  // namespace emu
