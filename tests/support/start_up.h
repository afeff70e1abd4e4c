// The firmware's start-up up to where the preferences load would begin, with
// the power key held through Global_Init (so the supply stays latched), every
// interrupt masked and the panel ready: where the settings tests and the
// preferences bench take over and call the load and the saves themselves.
#pragma once
#include "hx8352.h"
#include "init.h"
#include "platform/periph.h"
#include "board/scope_board.h"

namespace support {

inline void start_up_to_the_load(board::ScopeBoard& b) {
  SystemInit();
  __disable_irq();
  b.power().set_key(true);
  Global_Init();
  b.power().set_key(false);
  NVIC_DisableIRQ(TIM2_IRQn);
  NVIC_DisableIRQ(I2C1_ER_IRQn);
  LCD_PinsInit();
  LCD_Init();
}

}  // namespace support
