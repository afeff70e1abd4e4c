// The eight-bit digital input the CPLD samples with every point: a binary
// counter stepping at a frequency (floor(f * t) mod 256, t from power-up), or
// a constant byte. The default is the constant 0.
#pragma once
#include <cstdint>
#include <functional>

#include "board/clock.h"

namespace board {

class DigitalInput {
 public:
  void set_counter(double freq_hz);
  void set_constant(uint8_t value);
  uint8_t value(Time t) const;
  bool counting() const { return counting_; }
  // Called before every change, so a sampler can catch up with the old input.
  void set_change_hook(std::function<void()> fn) { hook_ = std::move(fn); }

 private:
  void changing() {
    if (hook_) hook_();
  }
  bool counting_ = false;
  double freq_ = 0;
  uint8_t constant_ = 0;
  std::function<void()> hook_;
};

}  // namespace board
