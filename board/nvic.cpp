#include "nvic.h"

#include "board.h"

namespace board {

uint32_t Nvic::read(uint32_t offset, unsigned size) {
  if (offset >= 0x300 && offset < 0x300 + kLines) {
    uint32_t v = 0;
    // A wide access at the last lines stops at the table's end (no such lines).
    for (unsigned i = 0; i < size && offset - 0x300 + i < kLines; ++i)
      v |= static_cast<uint32_t>(priority_[offset - 0x300 + i]) << (8 * i);
    return v;
  }
  if (offset >= 0x300 && offset < 0x3F0) return 0;  // lines this part does not have
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2) return unimplemented(offset, "read");
  uint64_t bits;
  switch (offset & ~0x7Fu) {
    case 0x000:
    case 0x080:
      bits = enabled_;
      break;
    case 0x100:
    case 0x180:
      bits = pending_;
      break;
    case 0x200:
      bits = active_;
      break;
    default:
      return unimplemented(offset, "read");
  }
  return static_cast<uint32_t>(bits >> (32 * group));
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x300 && offset < 0x300 + kLines) {
    for (unsigned i = 0; i < size && offset - 0x300 + i < kLines; ++i)
      priority_[offset - 0x300 + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
    return;
  }
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2 || offset >= 0x200) {
    unimplemented(offset, "write");
    return;
  }
  const uint64_t bits = static_cast<uint64_t>(value) << (32 * group);
  switch (offset & ~0x7Fu) {
    case 0x000:
      enabled_ |= bits;
      break;
    case 0x080:
      enabled_ &= ~bits;
      break;
    case 0x100:
      pending_ |= bits;
      break;
    // A line still held high stays pending, as on the chip.
    case 0x180:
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
  if (offset >= 0x18 && offset < 0x24) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size && offset - 0x18 + i < shp_.size(); ++i)
      v |= static_cast<uint32_t>(shp_[offset - 0x18 + i]) << (8 * i);
    return v;
  }
  switch (offset) {
    case 0x00:
      return 0x411FC231u;  // Cortex-M3 r1p1
    case 0x04:
      return icsr_;
    case 0x08:
      return vtor_;
    case 0x0C:
      return aircr_;
    case 0x10:
      return scr_;
    case 0x14:
      return ccr_;
    case 0x24:
      return shcsr_;
    case 0x28:
      return cfsr_;
    case 0x2C:
      return hfsr_;
    default:
      return unimplemented(offset, "read");
  }
}

void Scb::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x18 && offset < 0x24) {
    for (unsigned i = 0; i < size && offset - 0x18 + i < shp_.size(); ++i)
      shp_[offset - 0x18 + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  switch (offset) {
    case 0x04:
      icsr_ = value;
      break;
    case 0x08:
      vtor_ = value & 0x3FFFFF80u;
      break;
    case 0x0C:
      if ((value >> 16) != 0x05FAu) {
        board_.complain(name_, "AIRCR written without its key 0x05FA");
        return;
      }
      aircr_ = 0xFA050000u | (value & 0x0700u);
      board_.nvic().set_priority_group((value >> 8) & 7u);
      break;
    case 0x10:
      scr_ = value;
      break;
    case 0x14:
      ccr_ = value;
      break;
    case 0x24:
      shcsr_ = value;
      break;
    case 0x28:
      cfsr_ &= ~value;
      break;
    case 0x2C:
      hfsr_ &= ~value;
      break;
    default:
      unimplemented(offset, "write");
  }
}

}  // namespace board
