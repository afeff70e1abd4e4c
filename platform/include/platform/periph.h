// Our own peripheral library: the subset of the vendor-style calls the firmware
// uses, written from the reference manual's register descriptions.
#pragma once
#include "platform/stm32f103.h"

// ---------------- GPIO ----------------
constexpr uint16_t GPIO_Pin_0 = 0x0001, GPIO_Pin_1 = 0x0002, GPIO_Pin_2 = 0x0004,
                   GPIO_Pin_3 = 0x0008, GPIO_Pin_4 = 0x0010, GPIO_Pin_5 = 0x0020,
                   GPIO_Pin_6 = 0x0040, GPIO_Pin_7 = 0x0080, GPIO_Pin_8 = 0x0100,
                   GPIO_Pin_9 = 0x0200, GPIO_Pin_10 = 0x0400, GPIO_Pin_11 = 0x0800,
                   GPIO_Pin_12 = 0x1000, GPIO_Pin_13 = 0x2000, GPIO_Pin_14 = 0x4000,
                   GPIO_Pin_15 = 0x8000, GPIO_Pin_All = 0xFFFF;

// The codes are the chip's two-bit MODE values. Zero is left out because in that field it means
// input, so a speed is never zero.
enum GPIOSpeed_TypeDef : uint8_t { GPIO_Speed_10MHz = 1, GPIO_Speed_2MHz = 2, GPIO_Speed_50MHz = 3 };

// Bits 3..2 are the CNF field, bit 4 marks an output mode (MODE from the speed),
// bits 6 and 5 select pull-up and pull-down through ODR.
enum GPIOMode_TypeDef : uint8_t {
  GPIO_Mode_AIN = 0x00,
  GPIO_Mode_IN_FLOATING = 0x04,
  // Pull-down and pull-up share CNF 10 (0x28 and 0x48 both leave 0x08 under the mask 0x0C). Only
  // bits 5 and 6 tell them apart, so CNF alone cannot give the pull direction.
  GPIO_Mode_IPD = 0x28,
  GPIO_Mode_IPU = 0x48,
  GPIO_Mode_Out_PP = 0x10,
  GPIO_Mode_Out_OD = 0x14,
  GPIO_Mode_AF_PP = 0x18,
  // Bit 4 plus CNF 11: with GPIO_Speed_50MHz the pin's configuration nibble becomes 1111, or 0xF.
  GPIO_Mode_AF_OD = 0x1C,
};

// No member has a default, so a local variable holds indeterminate values until each field is set.
// GPIO_Speed matters for output modes only, since an input needs MODE 00.
struct GPIO_InitTypeDef {
  uint16_t GPIO_Pin;
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOMode_TypeDef GPIO_Mode;
};

enum BitAction : uint8_t { Bit_RESET = 0, Bit_SET = 1 };

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* init);
uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t pin);
uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx);
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t pin);
uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx);
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t pins);
void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t pins);
void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t pin, BitAction value);
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t value);

// Remap codes: low 16 bits are the MAPR bits to set, bits 19..16 the position of
// the field and bit 20 marks a two-bit field that is cleared first.
constexpr uint32_t GPIO_PartialRemap_TIM3 = 0x001A0800;
// Traced: 0x0C00 sets MAPR bits 11 and 10, 0xA places the field at bit 10, and bit 20 asks for the
// clear. Without that clear, going from full (11) to partial (10) would leave bit 10 set.
constexpr uint32_t GPIO_FullRemap_TIM3 = 0x001A0C00;
void GPIO_PinRemapConfig(uint32_t remap, FunctionalState state);

// ---------------- RCC ----------------
constexpr uint32_t RCC_APB2Periph_AFIO = RCC_APB2ENR_AFIOEN, RCC_APB2Periph_GPIOA = RCC_APB2ENR_IOPAEN,
                   RCC_APB2Periph_GPIOB = RCC_APB2ENR_IOPBEN, RCC_APB2Periph_GPIOC = RCC_APB2ENR_IOPCEN,
                   RCC_APB2Periph_ADC1 = RCC_APB2ENR_ADC1EN, RCC_APB2Periph_TIM1 = RCC_APB2ENR_TIM1EN,
                   RCC_APB2Periph_USART1 = RCC_APB2ENR_USART1EN;
// These masks belong to APB1ENR. They have the same type as the APB2 masks, so the compiler
// accepts one passed to the other bus's function, where the same bit means another peripheral.
constexpr uint32_t RCC_APB1Periph_TIM2 = RCC_APB1ENR_TIM2EN, RCC_APB1Periph_TIM3 = RCC_APB1ENR_TIM3EN,
                   RCC_APB1Periph_TIM4 = RCC_APB1ENR_TIM4EN, RCC_APB1Periph_I2C1 = RCC_APB1ENR_I2C1EN;

struct RCC_ClocksTypeDef {
  uint32_t SYSCLK_Frequency, HCLK_Frequency, PCLK1_Frequency, PCLK2_Frequency, ADCCLK_Frequency;
};
// A peripheral's clock must be on before its registers are set up, because the chip does not take
// writes to an unclocked block.
void RCC_APB2PeriphClockCmd(uint32_t periph, FunctionalState state);
void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state);
void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks);

// ---------------- TIM ----------------
constexpr uint16_t TIM_CounterMode_Up = 0x0000, TIM_CKD_DIV1 = 0x0000;
// The mode and preload values are laid out for the low byte of a CCMR register. Channel 3 uses
// that byte of CCMR2, while channel 4 uses the high one, where PWM1 is 0x6000.
constexpr uint16_t TIM_OCMode_PWM1 = 0x0060, TIM_OutputState_Enable = 0x0001,
                   TIM_OCPolarity_High = 0x0000, TIM_OCPreload_Enable = 0x0008;
// Bit 0 is the update enable in DIER and also the update flag in SR, so one code serves enabling,
// testing and clearing.
constexpr uint16_t TIM_IT_Update = 0x0001;

// The timer divides by PSC + 1 and counts ARR + 1 steps: register values 71 and 999 turn a 72 MHz
// timer clock into 1000 updates a second. The repetition counter exists only in advanced timers
// such as TIM1.
struct TIM_TimeBaseInitTypeDef {
  uint16_t TIM_Prescaler;
  uint16_t TIM_CounterMode;
  uint16_t TIM_Period;
  uint16_t TIM_ClockDivision;
  uint8_t TIM_RepetitionCounter;
};
// In PWM1 counting up, the output is active while the counter is below the compare value. With ARR
// at 999, a pulse of 250 gives 25 %, 0 keeps it inactive and 1000 keeps it active.
struct TIM_OCInitTypeDef {
  uint16_t TIM_OCMode;
  uint16_t TIM_OutputState;
  uint16_t TIM_Pulse;
  uint16_t TIM_OCPolarity;
};
void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* init);
void TIM_OC3Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* init);
void TIM_OC4Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* init);
void TIM_OC3PreloadConfig(TIM_TypeDef* TIMx, uint16_t preload);
void TIM_OC4PreloadConfig(TIM_TypeDef* TIMx, uint16_t preload);
// With preload on, a new period waits for the next update event. With it off, the change is
// immediate, and an up-counter already past a smaller limit runs on to 65535 before it wraps.
void TIM_ARRPreloadConfig(TIM_TypeDef* TIMx, FunctionalState state);
void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState state);
void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t it, FunctionalState state);
ITStatus TIM_GetITStatus(TIM_TypeDef* TIMx, uint16_t it);
void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t it);
void TIM_SetCompare3(TIM_TypeDef* TIMx, uint16_t value);
void TIM_SetCompare4(TIM_TypeDef* TIMx, uint16_t value);

// ---------------- ADC ----------------
constexpr uint32_t ADC_Mode_Independent = 0x00000000;
constexpr uint32_t ADC_ExternalTrigConv_T1_CC1 = 0x00000000;  // EXTSEL 000
constexpr uint32_t ADC_DataAlign_Right = 0x00000000;
constexpr uint8_t ADC_Channel_13 = 13;
// Code 7 selects 239.5 cycles of sampling. Conversion adds 12.5, so a result takes 252 ADC clocks,
// or 21 us at 12 MHz.
constexpr uint8_t ADC_SampleTime_239Cycles5 = 7;
// The low byte, 0x20, is the enable mask and the high byte, 0x02, is the status mask, so the code
// has to be split before it meets either register.
constexpr uint16_t ADC_IT_EOC = 0x0220;  // EOCIE in CR1, EOC in SR
struct ADC_InitTypeDef {
  uint32_t ADC_Mode;
  FunctionalState ADC_ScanConvMode;
  FunctionalState ADC_ContinuousConvMode;
  uint32_t ADC_ExternalTrigConv;
  uint32_t ADC_DataAlign;
  uint8_t ADC_NbrOfChannel;
};
void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* init);
void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t channel, uint8_t rank, uint8_t sample_time);
void ADC_ExternalTrigConvCmd(ADC_TypeDef* ADCx, FunctionalState state);
void ADC_ITConfig(ADC_TypeDef* ADCx, uint16_t it, FunctionalState state);
void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState state);
// Calibration runs in order with the converter powered: reset, wait for the reset status to clear,
// start, then wait for the calibration status to clear. The hardware clears both bits itself.
void ADC_ResetCalibration(ADC_TypeDef* ADCx);
FlagStatus ADC_GetResetCalibrationStatus(ADC_TypeDef* ADCx);
void ADC_StartCalibration(ADC_TypeDef* ADCx);
FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx);
uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx);
ITStatus ADC_GetITStatus(ADC_TypeDef* ADCx, uint16_t it);
void ADC_ClearITPendingBit(ADC_TypeDef* ADCx, uint16_t it);

// ---------------- I2C ----------------
constexpr uint16_t I2C_Mode_I2C = 0x0000, I2C_DutyCycle_2 = 0xBFFF, I2C_Ack_Enable = 0x0400,
                   I2C_Ack_Disable = 0x0000, I2C_AcknowledgedAddress_7bit = 0x4000;
constexpr uint8_t I2C_Direction_Transmitter = 0x00, I2C_Direction_Receiver = 0x01;
// Events: SR2 in the high half, SR1 in the low half.
constexpr uint32_t I2C_EVENT_MASTER_MODE_SELECT = 0x00030001;
// SR2 0x0007 is master, busy and transmitter; SR1 0x0082 is TXE with ADDR. The receiver event has
// no transmitter bit and no TXE.
constexpr uint32_t I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED = 0x00070082;
constexpr uint32_t I2C_EVENT_MASTER_RECEIVER_MODE_SELECTED = 0x00030002;
constexpr uint32_t I2C_EVENT_MASTER_BYTE_TRANSMITTING = 0x00070080;
// 0x84 adds BTF to TXE: the shift register has finished too, whereas 0x80 alone says only that the
// data register can take another byte.
constexpr uint32_t I2C_EVENT_MASTER_BYTE_TRANSMITTED = 0x00070084;
constexpr uint32_t I2C_EVENT_MASTER_BYTE_RECEIVED = 0x00030040;
// Interrupt codes: bit 24 marks an error source, low 16 bits its SR1 flag.
constexpr uint32_t I2C_IT_SMBALERT = 0x01008000, I2C_IT_TIMEOUT = 0x01004000,
                   I2C_IT_ARLO = 0x01000200, I2C_IT_PECERR = 0x01001000, I2C_IT_OVR = 0x01000800,
                   I2C_IT_AF = 0x01000400, I2C_IT_BERR = 0x01000100;
constexpr uint16_t I2C_IT_ERR = 0x0100;  // CR2 ITERREN
constexpr uint32_t I2C_FLAG_BUSY = 0x00020000;  // SR2 BUSY
struct I2C_InitTypeDef {
  uint32_t I2C_ClockSpeed;
  uint16_t I2C_Mode;
  uint16_t I2C_DutyCycle;
  uint16_t I2C_OwnAddress1;
  uint16_t I2C_Ack;
  uint16_t I2C_AcknowledgedAddress;
};
void I2C_Init(I2C_TypeDef* I2Cx, const I2C_InitTypeDef* init);
void I2C_Cmd(I2C_TypeDef* I2Cx, FunctionalState state);
void I2C_GenerateSTART(I2C_TypeDef* I2Cx, FunctionalState state);
void I2C_GenerateSTOP(I2C_TypeDef* I2Cx, FunctionalState state);
void I2C_AcknowledgeConfig(I2C_TypeDef* I2Cx, FunctionalState state);
void I2C_Send7bitAddress(I2C_TypeDef* I2Cx, uint8_t address, uint8_t direction);
void I2C_SendData(I2C_TypeDef* I2Cx, uint8_t data);
uint8_t I2C_ReceiveData(I2C_TypeDef* I2Cx);
ErrorStatus I2C_CheckEvent(I2C_TypeDef* I2Cx, uint32_t event);
FlagStatus I2C_GetFlagStatus(I2C_TypeDef* I2Cx, uint32_t flag);
// The code here is a 16-bit CR2 mask, unlike the 32-bit codes of the next two calls. I2C_IT_AF
// would narrow to 0x0400, which is the buffer interrupt enable in CR2.
void I2C_ITConfig(I2C_TypeDef* I2Cx, uint16_t it, FunctionalState state);
ITStatus I2C_GetITStatus(I2C_TypeDef* I2Cx, uint32_t it);
void I2C_ClearITPendingBit(I2C_TypeDef* I2Cx, uint32_t it);

// ---------------- USART ----------------
constexpr uint16_t USART_WordLength_8b = 0x0000, USART_StopBits_1 = 0x0000,
                   USART_Parity_No = 0x0000, USART_Mode_Rx = 0x0004, USART_Mode_Tx = 0x0008,
                   USART_HardwareFlowControl_None = 0x0000;
// Traced: the low five bits of 0x25 give enable bit 5, the next three give 1 for CR1, and the high
// byte 0x05 gives the SR bit number. These are positions, not masks.
constexpr uint16_t USART_IT_RXNE = 0x0525;  // RXNEIE in CR1 bit 5, RXNE in SR bit 5
// TXE means the data register is free; TC means the last frame has left the line, so wait for TC
// before stopping the transmitter.
constexpr uint16_t USART_FLAG_TXE = 0x0080, USART_FLAG_TC = 0x0040, USART_FLAG_RXNE = 0x0020,
                   USART_FLAG_ORE = 0x0008;
struct USART_InitTypeDef {
  uint32_t USART_BaudRate;
  uint16_t USART_WordLength;
  uint16_t USART_StopBits;
  uint16_t USART_Parity;
  uint16_t USART_Mode;
  uint16_t USART_HardwareFlowControl;
};
void USART_Init(USART_TypeDef* USARTx, const USART_InitTypeDef* init);
void USART_Cmd(USART_TypeDef* USARTx, FunctionalState state);
void USART_ITConfig(USART_TypeDef* USARTx, uint16_t it, FunctionalState state);
void USART_SendData(USART_TypeDef* USARTx, uint16_t data);
uint16_t USART_ReceiveData(USART_TypeDef* USARTx);
FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t flag);
ITStatus USART_GetITStatus(USART_TypeDef* USARTx, uint16_t it);
void USART_ClearITPendingBit(USART_TypeDef* USARTx, uint16_t it);

// ---------------- SysTick ----------------
constexpr uint32_t SysTick_CLKSource_HCLK_Div8 = 0, SysTick_CLKSource_HCLK = SysTick_CTRL_CLKSOURCE;
// Clear is a command of its own and not a CTRL mask: bit 1 of that register is the interrupt
// enable.
enum SysTickCounterCmd : uint8_t { SysTick_Counter_Disable = 0, SysTick_Counter_Enable = 1, SysTick_Counter_Clear = 2 };
// This is a bit number, COUNTFLAG being bit 16 of CTRL; the mask would not fit in a uint8_t.
// Reading CTRL clears the flag.
constexpr uint8_t SysTick_FLAG_COUNT = 16;
void SysTick_CLKSourceConfig(uint32_t source);
void SysTick_ITConfig(FunctionalState state);
// The counter is 24 bits wide and a reload of N gives a period of N + 1 clocks: 71999 makes 1 ms
// at 72 MHz.
void SysTick_SetReload(uint32_t reload);
void SysTick_CounterCmd(SysTickCounterCmd cmd);
FlagStatus SysTick_GetFlagStatus(uint8_t flag);

// ---------------- NVIC ----------------
struct NVIC_InitTypeDef {
  uint8_t NVIC_IRQChannel;
  uint8_t NVIC_IRQChannelPreemptionPriority;
  // With every priority bit used for pre-emption, no bits remain for a subpriority to order
  // interrupts.
  uint8_t NVIC_IRQChannelSubPriority;
  FunctionalState NVIC_IRQChannelCmd;
};
// Four priority bits, all pre-emption (grouping left at reset).
void NVIC_Init(const NVIC_InitTypeDef* init);
void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
// Levels run from 0, the most urgent, to 15. The chip keeps them in the upper half of a byte, so
// level 5 is held as 0x50.
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority);
uint32_t NVIC_GetPriority(IRQn_Type irq);
uint32_t NVIC_IsEnabled(IRQn_Type irq);
