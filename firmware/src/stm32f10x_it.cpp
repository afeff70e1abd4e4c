#include "stm32f10x_it.h"

void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}
// SysTick runs without its interrupt; the delays poll it.
void SysTick_Handler(void) {}

void MemManage_Handler(void) {
  for (;;) {
  }
}
void BusFault_Handler(void) {
  for (;;) {
  }
}
void UsageFault_Handler(void) {
  for (;;) {
  }
}
void HardFault_Handler(void) {
  for (;;) {
  }
}

// Until the key scan, beeper, battery and host receiver land, each handler
// only acknowledges its source so the line does not stay pending.
void TIM2_IRQHandler(void) { TIM_ClearITPendingBit(TIM2, TIM_IT_Update); }
void TIM4_IRQHandler(void) { TIM_ClearITPendingBit(TIM4, TIM_IT_Update); }
void ADC1_2_IRQHandler(void) { ADC_ClearITPendingBit(ADC1, ADC_IT_EOC); }
void I2C1_ER_IRQHandler(void) { I2C_ClearITPendingBit(I2C1, I2C_IT_BERR); }
void USART1_IRQHandler(void) { (void)USART_ReceiveData(USART1); }
