#include "scope_board.h"

namespace board {

ScopeBoard::ScopeBoard() {
  map(0x40000000u, 0x400u, tim2_, Gate::Tim2);
  map(0x40000400u, 0x400u, tim3_, Gate::Tim3);
  map(0x40000800u, 0x400u, tim4_, Gate::Tim4);
  map(0x40005400u, 0x400u, i2c1_, Gate::I2c1);
  map(0x40012400u, 0x400u, adc1_, Gate::Adc1);
  map(0x40012C00u, 0x400u, tim1_, Gate::Tim1);
  map(0x40013800u, 0x400u, usart1_, Gate::Usart1);
  i2c1_.attach(eeprom_);
  // The battery conversion starts on TIM1's compare event (EXTSEL 000).
  tim1_.on_compare(1, [this] { adc1_.external_trigger(Adc::kTriggerTim1Cc1); });
  power_.before_off([this] { beeper_.finish(); });
  power_.on_cut([this] { eeprom_.power_lost(); });
  // The CPLD switches the backlight with bit 7 of its register 12.
  lcd_.set_backlight_probe([this] { return (cpld().reg(12) & 0x80u) != 0; });
}

}  // namespace board
