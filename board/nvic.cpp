/*
 * Serves register accesses to the interrupt controller and the system control block from plain
 * member words. Writes to the set and clear registers edit the one-bit-per-line masks that
 * set_level(), enter() and leave() change as well, and next_of() picks the line to take from the
 * candidates next() builds out of them. The two classes meet in one place: an accepted AIRCR write
 * in Scb hands PRIGROUP to Nvic, which from then on splits the stored priority bytes differently.
 */
#include "board/nvic.h"

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

uint32_t Nvic::read(uint32_t offset, unsigned size) {
  if (offset >= hw::nvic::IP && offset < hw::nvic::IP + kLines) {
    uint32_t v = 0;
    // A wide access at the last lines stops at the table's end (no such lines).
    for (unsigned i = 0; i < size && offset - hw::nvic::IP + i < kLines; ++i)
      v |= static_cast<uint32_t>(priority_[offset - hw::nvic::IP + i]) << (8 * i);
    return v;
  }
  if (offset >= hw::nvic::IP && offset < hw::nvic::IP + 0xF0) return 0;  // lines this part does not have
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2) return unimplemented(offset, "read");
  uint64_t bits;
  switch (offset & ~0x7Fu) {
    case hw::nvic::ISER:
    case hw::nvic::ICER:
      bits = enabled_;
      break;
    case hw::nvic::ISPR:
    case hw::nvic::ICPR:
      bits = pending_;
      break;
    case hw::nvic::IABR:
      bits = active_;
      break;
    default:
      return unimplemented(offset, "read");
  }
  return static_cast<uint32_t>(bits >> (32 * group));
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= hw::nvic::IP && offset < hw::nvic::IP + kLines) {
    for (unsigned i = 0; i < size && offset - hw::nvic::IP + i < kLines; ++i)
      priority_[offset - hw::nvic::IP + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
    return;
  }
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2 || offset >= hw::nvic::IABR) {
    unimplemented(offset, "write");
    return;
  }
  // Bit 3 written to word 1 becomes bit 35. Zero bits change nothing in the set and clear
  // registers.
  const uint64_t bits = static_cast<uint64_t>(value) << (32 * group);
  switch (offset & ~0x7Fu) {
    case hw::nvic::ISER:
      enabled_ |= bits;
      break;
    case hw::nvic::ICER:
      enabled_ &= ~bits;
      break;
    case hw::nvic::ISPR:
      pending_ |= bits;
      break;
    // A line still held high stays pending, as on the chip.
    case hw::nvic::ICPR:
      // An active line is left out: its pending bit can be cleared while the handler runs, and
      // leave() pends it again if the level is still high.
      pending_ = (pending_ & ~bits) | (bits & level_ & ~active_);
      break;
  }
}

int Nvic::next_of(uint64_t candidates, int running) const {
  int best = -1;
  int best_prio = running;
  while (candidates) {
    const int irq = __builtin_ctzll(candidates);
    candidates &= candidates - 1;
    const int p = priority(irq);
    // Equal pre-emption priority never pre-empts; among the pending lines the
    // lower full priority, then the lower position, is taken first.
    if (p < best_prio || (best >= 0 && p == best_prio && priority_[irq] < priority_[best])) {
      best = irq;
      best_prio = p;
    }
  }
  return best;
}

uint32_t Scb::read(uint32_t offset, unsigned size) {
  if (offset >= hw::scb::SHP && offset < hw::scb::SHCSR) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size && offset - hw::scb::SHP + i < shp_.size(); ++i)
      v |= static_cast<uint32_t>(shp_[offset - hw::scb::SHP + i]) << (8 * i);
    return v;
  }
  switch (offset) {
    case hw::scb::CPUID:
      return 0x411FC231u;  // Cortex-M3 r1p1
    case hw::scb::ICSR:
      return icsr_;
    case hw::scb::VTOR:
      return vtor_;
    case hw::scb::AIRCR:
      return aircr_;
    case hw::scb::SCR:
      return scr_;
    case hw::scb::CCR:
      return ccr_;
    case hw::scb::SHCSR:
      return shcsr_;
    case hw::scb::CFSR:
      return cfsr_;
    case hw::scb::HFSR:
      return hfsr_;
    default:
      return unimplemented(offset, "read");
  }
}

void Scb::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= hw::scb::SHP && offset < hw::scb::SHCSR) {
    for (unsigned i = 0; i < size && offset - hw::scb::SHP + i < shp_.size(); ++i)
      shp_[offset - hw::scb::SHP + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  switch (offset) {
    case hw::scb::ICSR:
      icsr_ = value;
      break;
    case hw::scb::VTOR:
      // The low seven bits are dropped, so the table base is a multiple of 128.
      vtor_ = value & 0x3FFFFF80u;
      break;
    case hw::scb::AIRCR:
      if ((value >> 16) != 0x05FAu) {
        board_.complain(name_, "AIRCR written without its key 0x05FA");
        return;
      }
      aircr_ = 0xFA050000u | (value & 0x0700u);
      // PRIGROUP 5 leaves two sub-priority bits and so two pre-emption bits.
      board_.nvic().set_priority_group((value >> 8) & 7u);
      break;
    case hw::scb::SCR:
      scr_ = value;
      break;
    case hw::scb::CCR:
      ccr_ = value;
      break;
    case hw::scb::SHCSR:
      shcsr_ = value;
      break;
    case hw::scb::CFSR:
      // Writing a one clears that fault flag; zeros leave theirs standing.
      cfsr_ &= ~value;
      break;
    case hw::scb::HFSR:
      hfsr_ &= ~value;
      break;
    default:
      unimplemented(offset, "write");
  }
}

}  // namespace board
