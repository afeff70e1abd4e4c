// The whole scope: the microcontroller core models plus every device on the
// board, wired to their pins and bus slots.
#pragma once
#include "board/adc.h"
#include "board/analog_front_end.h"
#include "board/battery.h"
#include "board/beeper.h"
#include "board/board.h"
#include "board/cpld.h"
#include "board/digital_input.h"
#include "board/eeprom.h"
#include "board/i2c.h"
#include "board/power_supply.h"
#include "board/timer.h"
#include "board/usart.h"
#include "board/hx8352_panel.h"

namespace board {

class ScopeBoard : public Board {
 public:
  ScopeBoard();
  Cpld& cpld() { return cpld_; }
  AnalogFrontEnd& front_a() { return front_a_; }
  AnalogFrontEnd& front_b() { return front_b_; }
  DigitalInput& digital() { return digital_; }
  Timer& tim1() { return tim1_; }
  Timer& tim2() { return tim2_; }
  Timer& tim3() { return tim3_; }
  Timer& tim4() { return tim4_; }
  Adc& adc1() { return adc1_; }
  Battery& battery() { return battery_; }
  Usart& usart1() { return usart1_; }
  I2c& i2c1() { return i2c1_; }
  Eeprom& eeprom() { return eeprom_; }
  PowerSupply& power() { return power_; }
  Beeper& beeper() { return beeper_; }
  Hx8352Panel& lcd() { return lcd_; }

 private:
  // The front ends only keep a reference to TIM3 while it is being built.
  AnalogFrontEnd front_a_{*this, AnalogFrontEnd::Channel::A, tim3_};
  AnalogFrontEnd front_b_{*this, AnalogFrontEnd::Channel::B, tim3_};
  DigitalInput digital_;
  Cpld cpld_{*this, front_a_, front_b_, digital_};
  Timer tim1_{*this, 1}, tim2_{*this, 2}, tim3_{*this, 3}, tim4_{*this, 4};
  Adc adc1_{*this};
  Battery battery_{adc1_};
  Usart usart1_{*this};
  I2c i2c1_{*this};
  Eeprom eeprom_{*this};
  PowerSupply power_{*this};
  Beeper beeper_{*this};
  Hx8352Panel lcd_{*this};
};

}  // namespace board
