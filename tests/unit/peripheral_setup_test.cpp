// The start-up's peripheral set-up (pins, converter, TIM1-TIM4, I2C, serial
// port), done through our peripheral library and direct register writes as
// the start-up does it: the models accept it without a complaint and then run
// as the scope relies on.
#include "fixture.h"

namespace {

void out_pins(GPIO_TypeDef* port, uint16_t pins, GPIOMode_TypeDef mode) {
  const GPIO_InitTypeDef init{pins, GPIO_Speed_50MHz, mode};
  GPIO_Init(port, &init);
}

class PeripheralSetupTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    AFIO->MAPR = (AFIO->MAPR & ~(7u << 24)) | (2u << 24);
    GPIO_PinRemapConfig(GPIO_FullRemap_TIM3, ENABLE);
    out_pins(GPIOC, GPIO_Pin_10 | GPIO_Pin_11 | GPIO_Pin_13 | GPIO_Pin_15, GPIO_Mode_Out_PP);
    GPIOC->BSRR = GPIO_Pin_15;
    out_pins(GPIOC, GPIO_Pin_14, GPIO_Mode_IPU);

    RCC_APB2PeriphClockCmd(RCC_APB2Periph_ADC1, ENABLE);
    out_pins(GPIOC, GPIO_Pin_3, GPIO_Mode_AIN);
    const ADC_InitTypeDef adc{ADC_Mode_Independent, DISABLE, DISABLE, ADC_ExternalTrigConv_T1_CC1,
                              ADC_DataAlign_Right,  1};
    ADC_Init(ADC1, &adc);
    ADC_RegularChannelConfig(ADC1, ADC_Channel_13, 1, ADC_SampleTime_239Cycles5);
    ADC_ExternalTrigConvCmd(ADC1, ENABLE);
    ADC_ITConfig(ADC1, ADC_IT_EOC, ENABLE);
    ADC_Cmd(ADC1, ENABLE);
    ADC_ResetCalibration(ADC1);
    while (ADC_GetResetCalibrationStatus(ADC1) == SET) {
    }
    ADC_StartCalibration(ADC1);
    while (ADC_GetCalibrationStatus(ADC1) == SET) {
    }

    RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_TIM1EN;
    TIM1->PSC = 35999;
    TIM1->ARR = 2000;
    TIM1->CCR1 = 500;
    TIM1->CCMR1 = TIM_OCMode_PWM1_Bits << TIM_CCMR1_OC1M_Pos;
    TIM1->CR2 = TIM_CR2_OIS1;
    TIM1->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;

    RCC->APB1ENR = RCC->APB1ENR | RCC_APB1ENR_TIM2EN;
    TIM2->PSC = 9999;
    TIM2->ARR = 1000;
    TIM2->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;
    TIM2->DIER = TIM_DIER_UIE;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM3, ENABLE);
    out_pins(GPIOC, GPIO_Pin_8 | GPIO_Pin_9, GPIO_Mode_AF_PP);
    const TIM_TimeBaseInitTypeDef base{2, TIM_CounterMode_Up, 1024, TIM_CKD_DIV1, 0};
    TIM_TimeBaseInit(TIM3, &base);
    const TIM_OCInitTypeDef oc{TIM_OCMode_PWM1, TIM_OutputState_Enable, 320, TIM_OCPolarity_High};
    TIM_OC3Init(TIM3, &oc);
    TIM_OC4Init(TIM3, &oc);
    TIM_OC3PreloadConfig(TIM3, TIM_OCPreload_Enable);
    TIM_OC4PreloadConfig(TIM3, TIM_OCPreload_Enable);
    TIM_ARRPreloadConfig(TIM3, ENABLE);
    TIM_Cmd(TIM3, ENABLE);

    RCC->APB1ENR = RCC->APB1ENR | RCC_APB1ENR_TIM4EN;
    TIM4->PSC = 3;
    TIM4->ARR = 24000;
    TIM4->CR1 = TIM_CR1_ARPE;
    TIM4->DIER = TIM_DIER_UIE;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_I2C1, ENABLE);
    out_pins(GPIOB, GPIO_Pin_6 | GPIO_Pin_7, GPIO_Mode_AF_OD);
    I2C_Cmd(I2C1, ENABLE);
    const I2C_InitTypeDef i2c{100000, I2C_Mode_I2C,    I2C_DutyCycle_2,
                              1,      I2C_Ack_Disable, I2C_AcknowledgedAddress_7bit};
    I2C_Init(I2C1, &i2c);
    I2C_ITConfig(I2C1, I2C_IT_ERR, ENABLE);
    while (I2C_GetFlagStatus(I2C1, I2C_FLAG_BUSY) == SET) {
    }

    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
    out_pins(GPIOA, GPIO_Pin_10, GPIO_Mode_IN_FLOATING);
    out_pins(GPIOA, GPIO_Pin_9, GPIO_Mode_AF_PP);
    const USART_InitTypeDef usart{
        921600,          USART_WordLength_8b,           USART_StopBits_1,
        USART_Parity_No, USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
    USART_Init(USART1, &usart);
    USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
    USART_Cmd(USART1, ENABLE);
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
