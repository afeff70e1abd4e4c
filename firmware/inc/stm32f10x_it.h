// Exception and interrupt handlers, named as the vector table requires.
#pragma once
#include "platform/periph.h"

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void ADC1_2_IRQHandler(void);
void TIM2_IRQHandler(void);
void TIM4_IRQHandler(void);
void I2C1_ER_IRQHandler(void);
void USART1_IRQHandler(void);
void Default_Handler(void);
}

// Number of the next beeper tick; Beep_Start starts a beep again from 1.
extern volatile uint16_t beep_cnt;
