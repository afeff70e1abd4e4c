// The acquisition at the bus: the CPLD lines, registers and the front-end
// lines set up as the start-up leaves them, and a recorder of every CPLD
// register write ("12=0xC0") with what the other lines showed at that moment.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "Analog.h"
#include "EPM570.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "fixture.h"
#include "front_end.h"
#include "hx8352.h"
#include "hx8352_GPIO.h"
#include "init.h"
#include "main.h"
#include "systick.h"

class AcquisitionTest : public BoardTest {
 protected:
  struct Write {
    std::string text;
    board::Time at;
    bool key_scan_enabled, amp_a, amp_b;
  };

  void SetUp() override {
    BoardTest::SetUp();
    delay_init();
    // The front-end lines and TIM3's zero-offset PWM, as the start-up sets them.
    support::front_end_init();
    // TIM2 counting as the start-up leaves it, without the key scan's interrupt:
    // a capture started ahead times its settling on the count. (Not
    // Timer2_init: its further writes would move the traces of the references
    // taken on this fixture.)
    RCC->APB1ENR = RCC->APB1ENR | RCC_APB1ENR_TIM2EN;
    TIM2->PSC = kTim2Prescale - 1u;
    TIM2->ARR = kTim2Counts - 1u;
    TIM2->CR1 = TIM_CR1_CEN;
    // The LCD as the start-up leaves it: a capture's wait shows the time-out box.
    LCD_PinsInit();
    LCD_Init();
    LCD_Set_ColorBitDepth(16);
    LCD_Change_Direction(0);
    EPM570_Signals_Init();
    ASSERT_EQ(EPM570_Registers_Init(), SUCCESS);
    board_.gpiob().on_change(1, [this](bool high) {
      if (!high || board_.gpioc().level(6)) return;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%u=0x%02X", board_.cpld().latched(),
                    static_cast<unsigned>(board_.gpiob().levels() >> 8));
      writes_.push_back({buf, board_.clock().now(), board_.nvic().enabled(TIM2_IRQn),
                         board_.gpioa().level(11), board_.gpiob().level(0)});
    });
  }

  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& w : writes_) out.push_back(w.text);
    return out;
  }

  // A channel on V/div row `row` with its compare value at the row's true
  // zero: 0 V reads sample 0.
  void zeroed_row(uint8_t channel, uint8_t row) {
    board::AnalogFrontEnd& f = channel == 0 ? board_.front_a() : board_.front_b();
    const auto zero = static_cast<uint16_t>(f.true_zero(row));
    if (channel == 0) {
      TIM_SetCompare4(TIM3, zero);
    } else {
      TIM_SetCompare3(TIM3, zero);
    }
    Change_AnalogDivider(channel, row);
    Set_Input(channel, 2);  // DC
  }

  // Write_SRAM, ended as the host's stop command would if DONE has not come
  // within `limit`: a broken capture fails its test instead of hanging it.
  uint8_t bounded_write_sram(board::Time limit = board::ms(500)) {
    const auto deadline = board_.clock().schedule_in(limit, [] { wrSRAM = 0; });
    const uint8_t result = Write_SRAM();
    board_.clock().cancel(deadline);
    return result;
  }

  std::vector<Write> writes_;
};
