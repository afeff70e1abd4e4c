/*
 * Sets up a timer's counting and its output compare channels 3 and 4 through direct register
 * writes. The time base comes from one init struct and each channel from another; neither step
 * starts the counter, which runs once TIM_Cmd sets CEN. Shared registers are changed by read, mask
 * and write, so settings outside the mask survive.
 */
#include "platform/periph.h"

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* init) {
  uint32_t cr1 = TIMx->CR1;
  cr1 &= ~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD);
  cr1 |= init->TIM_CounterMode | init->TIM_ClockDivision;
  TIMx->CR1 = cr1;
  TIMx->ARR = init->TIM_Period;
  TIMx->PSC = init->TIM_Prescaler;
  if (TIMx == TIM1) TIMx->RCR = init->TIM_RepetitionCounter;
  // An update event loads the prescaler at once.
  TIMx->EGR = TIM_EGR_UG;
}

namespace {
void oc_init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* init, unsigned channel) {
  const uint32_t ccer_shift = 4 * (channel - 1);
  // The channel goes off first because the hardware locks its CCxS bits while CCxE is set. Each
  // channel has four bits in CCER: channel 3 shifts by 8, channel 4 by 12.
  TIMx->CCER = TIMx->CCER & ~(TIM_CCER_CC1E << ccer_shift);
  const uint32_t ccmr_shift = (channel == 4) ? 8 : 0;
  uint32_t ccmr = TIMx->CCMR2;
  // The mask is 0x0073 for channel 3 and 0x7300 for channel 4. It clears the mode and CCxS, which
  // makes the channel an output, and keeps the preload bit set by oc_preload.
  ccmr &= ~((0x7u << 4 | 0x3u) << ccmr_shift);
  ccmr |= static_cast<uint32_t>(init->TIM_OCMode) << ccmr_shift;
  TIMx->CCMR2 = ccmr;
  if (channel == 3)
    TIMx->CCR3 = init->TIM_Pulse;
  else
    TIMx->CCR4 = init->TIM_Pulse;
  // Polarity and enable go in last, so the output comes on with its mode and pulse already
  // written.
  uint32_t ccer = TIMx->CCER & ~(TIM_CCER_CC1P << ccer_shift);
  ccer |= static_cast<uint32_t>(init->TIM_OCPolarity | init->TIM_OutputState) << ccer_shift;
  TIMx->CCER = ccer;
}
void oc_preload(TIM_TypeDef* TIMx, uint16_t preload, unsigned shift) {
  TIMx->CCMR2 = (TIMx->CCMR2 & ~(TIM_CCMR2_OC3PE << shift)) | (static_cast<uint32_t>(preload) << shift);
}
}  // namespace

void TIM_OC3Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* init) { oc_init(TIMx, init, 3); }
void TIM_OC4Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* init) { oc_init(TIMx, init, 4); }
void TIM_OC3PreloadConfig(TIM_TypeDef* TIMx, uint16_t preload) { oc_preload(TIMx, preload, 0); }
void TIM_OC4PreloadConfig(TIM_TypeDef* TIMx, uint16_t preload) { oc_preload(TIMx, preload, 8); }

void TIM_ARRPreloadConfig(TIM_TypeDef* TIMx, FunctionalState state) {
  TIMx->CR1 = state != DISABLE ? (TIMx->CR1 | TIM_CR1_ARPE) : (TIMx->CR1 & ~TIM_CR1_ARPE);
}
void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState state) {
  TIMx->CR1 = state != DISABLE ? (TIMx->CR1 | TIM_CR1_CEN) : (TIMx->CR1 & ~TIM_CR1_CEN);
}
void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t it, FunctionalState state) {
  TIMx->DIER = state != DISABLE ? (TIMx->DIER | it) : (TIMx->DIER & ~static_cast<uint32_t>(it));
}
// A flag whose interrupt is disabled in DIER reads as RESET.
ITStatus TIM_GetITStatus(TIM_TypeDef* TIMx, uint16_t it) {
  return ((TIMx->SR & it) && (TIMx->DIER & it)) ? SET : RESET;
}
// Status bits are rc_w0: writing 0 clears, writing 1 leaves them.
void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t it) { TIMx->SR = ~static_cast<uint32_t>(it) & 0xFFFFu; }
void TIM_SetCompare3(TIM_TypeDef* TIMx, uint16_t value) { TIMx->CCR3 = value; }
void TIM_SetCompare4(TIM_TypeDef* TIMx, uint16_t value) { TIMx->CCR4 = value; }
