// The battery divider on PC3 (ADC1 channel 13), reduced to the converter's raw
// 12-bit reading, which the script sets (`battery N`). Starts at 1870, the
// reading of a full battery.
#pragma once
#include <cstdint>

#include "board/adc.h"

namespace board {

class Battery {
 public:
  static constexpr int kChannel = 13;
  static constexpr uint16_t kFull = 1870;
  explicit Battery(Adc& adc);
  // False (and the reading unchanged) for a value that does not fit 12 bits.
  bool set_reading(uint32_t raw);
  uint16_t reading() const { return reading_; }

 private:
  uint16_t reading_ = kFull;
};

}  // namespace board
