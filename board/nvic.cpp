#include "nvic.h"

#include "board.h"

namespace board {

uint32_t Nvic::read(uint32_t offset, unsigned size) {
  if (offset >= 0x300 && offset < 0x300 + kLines) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint32_t>(priority_[offset - 0x300 + i]) << (8 * i);
    return v;
  }
  if (offset >= 0x300 && offset < 0x3F0) return 0;  // lines this part does not have
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2) return unimplemented(offset, "read");
  uint32_t v = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int irq = static_cast<int>(group) * 32 + bit;
    bool b = false;
    switch (offset & ~0x7Fu) {
      case 0x000: case 0x080: b = enabled_[irq]; break;
      case 0x100: case 0x180: b = pending_[irq]; break;
      case 0x200: b = active_[irq]; break;
      default: return unimplemented(offset, "read");
    }
    if (b) v |= 1u << bit;
  }
  return v;
}

void Nvic::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x300 && offset < 0x300 + kLines) {
    for (unsigned i = 0; i < size; ++i)
      priority_[offset - 0x300 + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
    return;
  }
  const unsigned group = (offset & 0x7Fu) / 4u;
  if (group >= 2 || offset >= 0x200) {
    unimplemented(offset, "write");
    return;
  }
  for (int bit = 0; bit < 32; ++bit) {
    if (!(value & (1u << bit))) continue;
    const int irq = static_cast<int>(group) * 32 + bit;
    switch (offset & ~0x7Fu) {
      case 0x000: enabled_[irq] = true; break;
      case 0x080: enabled_[irq] = false; break;
      case 0x100: pending_[irq] = true; break;
      case 0x180: pending_[irq] = level_[irq] && !active_[irq]; break;
    }
  }
}

void Nvic::set_level(int irq, bool high) {
  level_[irq] = high;
  if (high && !active_[irq]) pending_[irq] = true;
}

int Nvic::next(int running) const {
  int best = -1;
  int best_prio = running;
  for (int irq = 0; irq < kLines; ++irq) {
    if (!pending_[irq] || !enabled_[irq] || active_[irq]) continue;
    const int p = priority_[irq] >> 4;
    if (p < best_prio) {  // equal priority never pre-empts; lower number wins ties by position
      best = irq;
      best_prio = p;
    }
  }
  return best;
}

void Nvic::enter(int irq) {
  pending_[irq] = false;
  active_[irq] = true;
}

void Nvic::leave(int irq) {
  active_[irq] = false;
  if (level_[irq]) pending_[irq] = true;
}

uint32_t Scb::read(uint32_t offset, unsigned size) {
  if (offset >= 0x18 && offset < 0x24) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint32_t>(shp_[offset - 0x18 + i]) << (8 * i);
    return v;
  }
  switch (offset) {
    case 0x00: return 0x411FC231u;  // Cortex-M3 r1p1
    case 0x04: return icsr_;
    case 0x08: return vtor_;
    case 0x0C: return aircr_;
    case 0x10: return scr_;
    case 0x14: return ccr_;
    case 0x24: return shcsr_;
    case 0x28: return cfsr_;
    case 0x2C: return hfsr_;
    default: return unimplemented(offset, "read");
  }
}

void Scb::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x18 && offset < 0x24) {
    for (unsigned i = 0; i < size; ++i) shp_[offset - 0x18 + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  switch (offset) {
    case 0x04: icsr_ = value; break;
    case 0x08: vtor_ = value & 0x3FFFFF80u; break;
    case 0x0C:
      if ((value >> 16) != 0x05FAu) {
        board_.complain(name_, "AIRCR written without its key 0x05FA");
        return;
      }
      aircr_ = 0xFA050000u | (value & 0x0700u);
      break;
    case 0x10: scr_ = value; break;
    case 0x14: ccr_ = value; break;
    case 0x24: shcsr_ = value; break;
    case 0x28: cfsr_ &= ~value; break;
    case 0x2C: hfsr_ &= ~value; break;
    default: unimplemented(offset, "write");
  }
}

}  // namespace board
