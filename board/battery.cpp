#include "board/battery.h"

namespace board {

Battery::Battery(Adc& adc) {
  adc.connect(kChannel, [this] { return reading_; });
}

bool Battery::set_reading(uint32_t raw) {
  if (raw > 0x0FFFu) return false;
  reading_ = static_cast<uint16_t>(raw);
  return true;
}

}  // namespace board
