/*
 * Wires the devices together when the scope is built: register blocks get a bus page with their
 * clock gate, and callbacks carry events between devices.
 */
#include "board/scope_board.h"

namespace board {

ScopeBoard::ScopeBoard() {
  map(hw::TIM2_BASE, kPage, tim2_, Gate::Tim2);
  map(hw::TIM3_BASE, kPage, tim3_, Gate::Tim3);
  map(hw::TIM4_BASE, kPage, tim4_, Gate::Tim4);
  map(hw::I2C1_BASE, kPage, i2c1_, Gate::I2c1);
  map(hw::ADC1_BASE, kPage, adc1_, Gate::Adc1);
  map(hw::TIM1_BASE, kPage, tim1_, Gate::Tim1);
  map(hw::USART1_BASE, kPage, usart1_, Gate::Usart1);
  i2c1_.attach(eeprom_);
  // The battery conversion starts on TIM1's compare event (EXTSEL 000).
  tim1_.on_compare(1, [this] { adc1_.external_trigger(Adc::kTriggerTim1Cc1); });
  power_.before_off([this] { beeper_.finish(); });
  power_.on_cut([this] { eeprom_.power_lost(); });
  // The CPLD is asked at each call, so no copy here can go stale.
  lcd_.set_backlight_probe([this] { return cpld().backlight(); });
}

}  // namespace board
