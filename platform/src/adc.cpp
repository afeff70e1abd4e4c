/*
 * Sets up an ADC, calibrates it and reads its results, keeping no state outside the registers.
 * ADC_Init sets the mode, trigger source and sequence length, and ADC_RegularChannelConfig fills
 * the sequence slots. The converter must be powered through ADC_Cmd before calibration, and each
 * calibration request is polled until its status reads RESET.
 */
#include "platform/periph.h"

void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* init) {
  uint32_t cr1 = ADCx->CR1 & ~(ADC_CR1_DUALMOD | ADC_CR1_SCAN);
  cr1 |= init->ADC_Mode | (init->ADC_ScanConvMode != DISABLE ? ADC_CR1_SCAN : 0u);
  ADCx->CR1 = cr1;
  uint32_t cr2 = ADCx->CR2 & ~(ADC_CR2_CONT | ADC_CR2_ALIGN | ADC_CR2_EXTSEL);
  cr2 |= init->ADC_ExternalTrigConv | init->ADC_DataAlign |
         (init->ADC_ContinuousConvMode != DISABLE ? ADC_CR2_CONT : 0u);
  ADCx->CR2 = cr2;
  uint32_t sqr1 = ADCx->SQR1 & ~ADC_SQR1_L;
  // The field holds the length minus one, so one channel stores 0 and a count of 0 is not valid.
  // The slots for ranks 13 to 16 share this register and are kept.
  sqr1 |= static_cast<uint32_t>(init->ADC_NbrOfChannel - 1u) << ADC_SQR1_L_Pos;
  ADCx->SQR1 = sqr1;
}

void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t channel, uint8_t rank, uint8_t sample_time) {
  if (channel > 9) {
    // Three bits per channel: channel 12 gives s = 6, bits 8:6 of SMPR1. A sample_time above 7
    // would spill into the next channel's field.
    const uint32_t s = 3u * (channel - 10u);
    ADCx->SMPR1 = (ADCx->SMPR1 & ~(7u << s)) | (static_cast<uint32_t>(sample_time) << s);
  } else {
    const uint32_t s = 3u * channel;
    ADCx->SMPR2 = (ADCx->SMPR2 & ~(7u << s)) | (static_cast<uint32_t>(sample_time) << s);
  }
  if (rank >= 1 && rank <= 6) {
    // Ranks count from 1, five bits each and six to a register, so rank 8 lands in SQR2 at shift
    // 5.
    const uint32_t s = 5u * (rank - 1u);
    ADCx->SQR3 = (ADCx->SQR3 & ~(0x1Fu << s)) | (static_cast<uint32_t>(channel) << s);
  } else if (rank <= 12) {
    const uint32_t s = 5u * (rank - 7u);
    ADCx->SQR2 = (ADCx->SQR2 & ~(0x1Fu << s)) | (static_cast<uint32_t>(channel) << s);
  } else {
    const uint32_t s = 5u * (rank - 13u);
    ADCx->SQR1 = (ADCx->SQR1 & ~(0x1Fu << s)) | (static_cast<uint32_t>(channel) << s);
  }
}

void ADC_ExternalTrigConvCmd(ADC_TypeDef* ADCx, FunctionalState state) {
  ADCx->CR2 = state != DISABLE ? (ADCx->CR2 | ADC_CR2_EXTTRIG) : (ADCx->CR2 & ~ADC_CR2_EXTTRIG);
}
void ADC_ITConfig(ADC_TypeDef* ADCx, uint16_t it, FunctionalState state) {
  const uint32_t en = it & 0xFFu;
  ADCx->CR1 = state != DISABLE ? (ADCx->CR1 | en) : (ADCx->CR1 & ~en);
}
void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState state) {
  ADCx->CR2 = state != DISABLE ? (ADCx->CR2 | ADC_CR2_ADON) : (ADCx->CR2 & ~ADC_CR2_ADON);
}
void ADC_ResetCalibration(ADC_TypeDef* ADCx) { ADCx->CR2 = ADCx->CR2 | ADC_CR2_RSTCAL; }
FlagStatus ADC_GetResetCalibrationStatus(ADC_TypeDef* ADCx) {
  return (ADCx->CR2 & ADC_CR2_RSTCAL) ? SET : RESET;
}
void ADC_StartCalibration(ADC_TypeDef* ADCx) { ADCx->CR2 = ADCx->CR2 | ADC_CR2_CAL; }
FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx) {
  return (ADCx->CR2 & ADC_CR2_CAL) ? SET : RESET;
}
uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx) { return static_cast<uint16_t>(ADCx->DR); }
ITStatus ADC_GetITStatus(ADC_TypeDef* ADCx, uint16_t it) {
  // The high byte selects the SR flag and the low byte its CR1 enable: 0x0220 tests flag 0x02 and
  // enable 0x20.
  const uint32_t flag = it >> 8, en = it & 0xFFu;
  return ((ADCx->SR & flag) && (ADCx->CR1 & en)) ? SET : RESET;
}
void ADC_ClearITPendingBit(ADC_TypeDef* ADCx, uint16_t it) {
  // Flags clear on a written 0 and ignore a 1, so 0x0220 stores 0x1D. A plain store cannot wipe
  // another flag that rises meanwhile, as a read-modify-write could.
  ADCx->SR = ~(static_cast<uint32_t>(it) >> 8) & 0x1Fu;
}
