#include "board/digital_input.h"

#include <cmath>

namespace board {

void DigitalInput::set_counter(double freq_hz) {
  changing();
  counting_ = true;
  freq_ = freq_hz < 0 ? 0 : freq_hz;
}

void DigitalInput::set_constant(uint8_t value) {
  changing();
  counting_ = false;
  constant_ = value;
}

uint8_t DigitalInput::value(Time t) const {
  if (!counting_) return constant_;
  const double steps =
      std::floor(freq_ * static_cast<double>(t) / static_cast<double>(kUnitsPerSecond));
  // The low byte of a whole number of steps; fmod for counts past 2^63 only
  // (the same value, at many times the cost).
  if (steps < 9.2e18) return static_cast<uint8_t>(static_cast<uint64_t>(steps));
  return static_cast<uint8_t>(static_cast<uint64_t>(std::fmod(steps, 256.0)));
}

}  // namespace board
