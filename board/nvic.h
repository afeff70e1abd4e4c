// NVIC (enable, pending, active, priority) and the parts of the SCB the
// firmware may touch. Interrupt lines from the device models are levels: a line
// held high re-pends its interrupt when the handler returns, as on the chip.
#pragma once
#include <array>
#include <cstdint>

#include "board/device.h"

namespace board {

class Nvic : public Device {
 public:
  static constexpr int kLines = 64;
  explicit Nvic(Board& b) : Device(b, "nvic") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  void set_level(int irq, bool high) {
    const uint64_t bit = 1ull << irq;
    if (high) {
      level_ |= bit;
      if (!(active_ & bit)) pending_ |= bit;
    } else {
      level_ &= ~bit;
    }
  }
  bool enabled(int irq) const { return (enabled_ >> irq) & 1u; }
  bool pending(int irq) const { return (pending_ >> irq) & 1u; }
  bool active(int irq) const { return (active_ >> irq) & 1u; }
  // The pre-emption priority: the upper bits of the line's four as AIRCR's
  // PRIGROUP splits them (all four at reset); the rest only orders pending lines.
  uint8_t priority(int irq) const { return preemption(priority_[irq]); }
  // The pre-emption part of a priority byte (a line's, or BASEPRI's).
  uint8_t preemption(uint8_t raw) const {
    return static_cast<uint8_t>((raw & 0xF0u) >> (4 + sub_bits_));
  }
  void set_priority_group(uint32_t prigroup) {
    sub_bits_ = static_cast<uint8_t>(prigroup > 3 ? prigroup - 3 : 0);
  }
  // Highest-priority pending and enabled line that may pre-empt `running`
  // (the priority of what runs now; 256 for thread mode), or -1.
  // Asked before every bus access, so the usual "nothing to take" is one test.
  int next(int running) const {
    uint64_t candidates = pending_ & enabled_ & ~active_;
    if (!candidates) return -1;
    return next_of(candidates, running);
  }
  void enter(int irq) {
    pending_ &= ~(1ull << irq);
    active_ |= 1ull << irq;
  }
  void leave(int irq) {
    const uint64_t bit = 1ull << irq;
    active_ &= ~bit;
    if (level_ & bit) pending_ |= bit;
  }

 private:
  int next_of(uint64_t candidates, int running) const;
  // One bit per line.
  uint64_t enabled_ = 0, pending_ = 0, active_ = 0, level_ = 0;
  std::array<uint8_t, kLines> priority_{};
  uint8_t sub_bits_ = 0;
};

class Scb : public Device {
 public:
  explicit Scb(Board& b) : Device(b, "scb") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

 private:
  uint32_t icsr_ = 0, vtor_ = 0, aircr_ = 0xFA050000u, scr_ = 0, ccr_ = 0x200u, shcsr_ = 0,
           cfsr_ = 0, hfsr_ = 0;
  std::array<uint8_t, 12> shp_{};
};

}  // namespace board
