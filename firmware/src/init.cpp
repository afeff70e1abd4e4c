#include "init.h"

#include "Analog.h"
#include "EPM570.h"
#include "Font.h"
#include "User_Interface.h"
#include "fonts.h"
#include "hx8352.h"
#include "main.h"
#include "stm32f10x_it.h"
#include "systick.h"

// Read by nothing in the image itself: kept by its section (the linker script).
#if defined(__arm__)
#define IRQ_TABLE_SECTION [[gnu::used, gnu::section(".rodata.keep.irq_priorities")]]
#else
#define IRQ_TABLE_SECTION [[gnu::used]]
#endif
extern "C" IRQ_TABLE_SECTION const IrqPriorities irq_priorities = kIrqPriorities;

namespace {

constexpr uint32_t kAircrKey = 0x05FA0000u;
constexpr uint16_t kRed = 0xF800, kSuccess = 0x0679, kWhite = 0xFFFF, kTitle = 0x94B2;

void pins(GPIO_TypeDef* port, uint16_t mask, GPIOMode_TypeDef mode) {
  const GPIO_InitTypeDef init{mask, GPIO_Speed_50MHz, mode};
  GPIO_Init(port, &init);
}

template <IRQn_Type irq>
void irq_on() {
  constexpr uint32_t priority = irq_priority(irq);
  NVIC_SetPriority(irq, priority);
  NVIC_EnableIRQ(irq);
}

void self_test_font() { LCD_SetFont(&timesNewRoman12ptFontInfo); }

// "SUCCESSFUL " in its colour, the rest of the line after it in white.
void success_line(uint16_t y, const char* what) {
  const uint16_t x = LCD_PutColorStrig(20, y, 0, "SUCCESSFUL ", kSuccess);
  LCD_PutColorStrig(x, y, 0, what, kWhite);
}

}  // namespace

void Init_GPIO(void) {
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_IOPAEN;
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_IOPBEN;
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_IOPCEN;
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_AFIOEN;
  // Serial-wire debug only; SWJ_CFG reads back undefined, so it is not kept.
  AFIO->MAPR = (AFIO->MAPR & ~AFIO_MAPR_SWJ_CFG) | AFIO_MAPR_SWJ_CFG_JTAGDISABLE;
  GPIO_PinRemapConfig(GPIO_FullRemap_TIM3, ENABLE);
  pins(GPIOC, GPIO_Pin_10 | GPIO_Pin_11 | GPIO_Pin_13 | GPIO_Pin_15, GPIO_Mode_Out_PP);
  // The supply latches on before anything else can take time.
  GPIOC->BSRR = GPIO_Pin_15;
  pins(GPIOC, GPIO_Pin_14, GPIO_Mode_IPU);
  pins(GPIOA, GPIO_Pin_11, GPIO_Mode_Out_PP);
  pins(GPIOB, GPIO_Pin_0, GPIO_Mode_Out_PP);
}

void ADC_Configuration(void) {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_ADC1, ENABLE);
  pins(GPIOC, GPIO_Pin_3, GPIO_Mode_AIN);
  const ADC_InitTypeDef init{ADC_Mode_Independent, DISABLE, DISABLE, ADC_ExternalTrigConv_T1_CC1,
                             ADC_DataAlign_Right,  1};
  ADC_Init(ADC1, &init);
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
  NVIC_DisableIRQ(ADC1_2_IRQn);
  constexpr uint32_t kAdcPriority = irq_priority(ADC1_2_IRQn);
  NVIC_SetPriority(ADC1_2_IRQn, kAdcPriority);
}

// 72 MHz / 36000 = 2 kHz, 2001 counts a period: one battery conversion a second.
void Timer1_init(void) {
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_TIM1EN;
  TIM1->PSC = 35999;
  TIM1->ARR = 2000;
  TIM1->CCR1 = 500;
  TIM1->CCMR1 = TIM_OCMode_PWM1_Bits << TIM_CCMR1_OC1M_Pos;
  TIM1->CR2 = TIM_CR2_OIS1;
  TIM1->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;
}

// 7.2 kHz, 1001 counts a period: the key scan about 7.2 times a second.
void Timer2_init(void) {
  RCC->APB1ENR = RCC->APB1ENR | RCC_APB1ENR_TIM2EN;
  TIM2->PSC = kTim2Prescale - 1u;
  TIM2->ARR = kTim2Counts - 1u;
  TIM2->CR1 = TIM_CR1_ARPE | TIM_CR1_CEN;
  TIM2->DIER = TIM_DIER_UIE;
  irq_on<TIM2_IRQn>();
}

// 24 MHz / 1025: the zero-offset PWM of both channels at about 23.4 kHz.
void Timer3_init(void) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM3, ENABLE);
  pins(GPIOC, GPIO_Pin_8 | GPIO_Pin_9, GPIO_Mode_AF_PP);
  const TIM_TimeBaseInitTypeDef base{static_cast<uint16_t>(SystemCoreClock / 24000000u - 1u),
                                     TIM_CounterMode_Up, 1024, TIM_CKD_DIV1, 0};
  TIM_TimeBaseInit(TIM3, &base);
  const TIM_OCInitTypeDef oc{TIM_OCMode_PWM1, TIM_OutputState_Enable, 320, TIM_OCPolarity_High};
  TIM_OC3Init(TIM3, &oc);
  TIM_OC3PreloadConfig(TIM3, TIM_OCPreload_Enable);
  TIM_OC4Init(TIM3, &oc);
  TIM_OC4PreloadConfig(TIM3, TIM_OCPreload_Enable);
  TIM_ARRPreloadConfig(TIM3, ENABLE);
  TIM_Cmd(TIM3, ENABLE);
}

// 18 MHz; stays stopped until a beep starts it.
void Beep_Timer_Init(void) {
  RCC->APB1ENR = RCC->APB1ENR | RCC_APB1ENR_TIM4EN;
  TIM4->PSC = 3;
  TIM4->ARR = 24000;
  TIM4->CR1 = TIM_CR1_ARPE;
  TIM4->DIER = TIM_DIER_UIE;
  irq_on<TIM4_IRQn>();
}

void I2C_Configuration(void) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_I2C1, ENABLE);
  pins(GPIOB, GPIO_Pin_6 | GPIO_Pin_7, GPIO_Mode_AF_OD);
  I2C_Cmd(I2C1, ENABLE);
  const I2C_InitTypeDef init{100000, I2C_Mode_I2C,    I2C_DutyCycle_2,
                             1,      I2C_Ack_Disable, I2C_AcknowledgedAddress_7bit};
  I2C_Init(I2C1, &init);
  I2C_ITConfig(I2C1, I2C_IT_ERR, ENABLE);
  while (I2C_GetFlagStatus(I2C1, I2C_FLAG_BUSY) == SET) {
  }
  irq_on<I2C1_ER_IRQn>();
}

void USART_Config(void) {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
  pins(GPIOA, GPIO_Pin_10, GPIO_Mode_IN_FLOATING);
  pins(GPIOA, GPIO_Pin_9, GPIO_Mode_AF_PP);
  const USART_InitTypeDef init{
      921600,          USART_WordLength_8b,           USART_StopBits_1,
      USART_Parity_No, USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
  USART_Init(USART1, &init);
  USART_ITConfig(USART1, USART_IT_RXNE, ENABLE);
  USART_Cmd(USART1, ENABLE);
  irq_on<USART1_IRQn>();
}

void Global_Init(void) {
  SCB->AIRCR = kAircrKey | static_cast<uint32_t>(kIrqPriorities.group) << 8;
  Init_GPIO();
  ADC_Configuration();
  Timer1_init();
  Timer2_init();
  Timer3_init();
  Beep_Timer_Init();
  I2C_Configuration();
  USART_Config();
  // The start-up keeps the rest masked until the preferences load, but not
  // the receiver: at 921600 baud it cannot wait the self-test's second.
  __set_BASEPRI(kReceiverOnly);
  __enable_irq();
  delay_init();
  delay_ms(100);
  // A press that has already ended does not turn the scope on.
  if (GPIO_ReadInputDataBit(GPIOC, GPIO_Pin_14) == 0) GPIOC->BRR = GPIO_Pin_15;
}

void LCD_PinsInit(void) {
  pins(GPIOA, 0x00FF, GPIO_Mode_Out_PP);
  pins(GPIOC, GPIO_Pin_0 | GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_4, GPIO_Mode_Out_PP);
  set_LCD_DATAPort_Init(GPIOA, 0x00FF);
  set_RES_LCD(GPIOC, GPIO_Pin_4);
  set_RS_LCD(GPIOC, GPIO_Pin_1);
  set_WR_LCD(GPIOC, GPIO_Pin_2);
  set_RD_LCD(GPIOC, GPIO_Pin_12);
  set_CS_LCD(GPIOC, GPIO_Pin_0);
}

void EPM570_Init(void) {
  EPM570_Signals_Init();
  self_test_font();
  if (EPM570_Registers_Init() == ERROR) {
    LCD_PutColorStrig(20, 170, 0, "ERROR write/read EPM570 registers...", kRed);
    ExHardwareInitERROR();
  }
  success_line(170, "write/read EPM570 registers...");
  delay_ms(1);
  Set_numPoints(20);
  // The wait for DONE is bounded: kSelfTestDonePolls polls, one short of the
  // first trigger time-out indication, about 0.12 s on the virtual board and
  // a few tenths of a second on the chip, where twenty points at the fastest
  // rate take 0.2 us. With interrupts masked no key can end the wait, so a
  // CPLD that has not raised DONE by then counts as a failed sample memory.
  done_poll_limit = kSelfTestDonePolls;
  const uint8_t captured = Write_SRAM();
  done_poll_limit = 0;
  if (captured == 0) {
    self_test_font();
    LCD_PutColorStrig(20, 150, 0, "ERROR write cycle SRAM...", kRed);
    ExHardwareInitERROR();
  }
  Read_SRAM();
  self_test_font();
  success_line(150, "write/read cycle SRAM...");
}

void External_Peripheral_Init(void) {
  LCD_PinsInit();
  LCD_Init();
  LCD_Set_ColorBitDepth(16);
  LCD_Change_Direction(0);
  LCD_FillScreen(kScreenBack);
  LCD_SetBackColor(kScreenBack);
  self_test_font();
  LCD_PutColorStrig(75, 200, 0, "VERIFICATION PERIPHERAL", kTitle);
  delay_ms(10);
  EPM570_Init();
  Change_AnalogDivider(0, 11);
  Change_AnalogDivider(1, 11);
  Beep_Start();
  delay_ms(500);
}

// At power-up the interrupts are still masked: the blinking is silent.
void ExHardwareInitERROR(void) {
  for (;;) {
    // The power key still switches off (its hold ends the waits below).
    Power_Off_Point();
    Beep_Start();
    EPM570_ChangeBackLight(0);
    delay_ms(1000);
    EPM570_ChangeBackLight(1);
    delay_ms(1000);
  }
}
