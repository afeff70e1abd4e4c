// The start-up's peripheral set-up (pins, converter, TIM1-TIM4, I2C, serial
// port): the models accept it without a complaint and then run as the scope
// relies on.
#include "fixture.h"
#include "init.h"

namespace {

class PeripheralSetupTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Masked from reset until the preferences are loaded, as at power-up.
    __disable_irq();
    Init_GPIO();
    ADC_Configuration();
    Timer1_init();
    Timer2_init();
    Timer3_init();
    Beep_Timer_Init();
    I2C_Configuration();
    USART_Config();
  }
};

TEST_F(PeripheralSetupTest, ModelsAcceptTheSetUpAndRunAsConfigured) {
  EXPECT_TRUE(board_.adc1().calibrated());
  EXPECT_TRUE(board_.power().latched());
  ASSERT_TRUE(board_.complaints().empty()) << board_.complaints().front();

  board_.clock().advance(board::ms(2000));
  // TIM1 starts on the reset prescaler, so its first compare comes after 500
  // cycles of 72 MHz; the written prescaler holds from the first update on,
  // giving compares at 0.25 s and 1.2505 s after that.
  EXPECT_EQ(board_.adc1().conversions(), 3u);
  EXPECT_EQ(ADC_GetITStatus(ADC1, ADC_IT_EOC), SET);
  EXPECT_EQ(ADC_GetConversionValue(ADC1), board::Battery::kFull);
  EXPECT_EQ(ADC_GetITStatus(ADC1, ADC_IT_EOC), RESET);

  EXPECT_EQ(TIM_GetITStatus(TIM2, TIM_IT_Update), SET);
  EXPECT_TRUE(board_.nvic().pending(TIM2_IRQn));
  EXPECT_EQ(board_.tim2().update_events(), 1u + 14u);  // one at 1001 cycles, then every 139 ms

  EXPECT_FALSE(board_.tim4().counting());
  EXPECT_EQ(board_.tim3().ccr(4), 320u);
  EXPECT_DOUBLE_EQ(board_.tim3().pwm_duty(4), 320.0 / 1025.0);
  EXPECT_EQ(I2C1->CCR, 180u);
  EXPECT_EQ(USART1->BRR, 78u);
}

}  // namespace
