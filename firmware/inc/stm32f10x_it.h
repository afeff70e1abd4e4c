// Exception and interrupt handlers, named as the vector table requires, and
// the counters private to them.
#pragma once
#include <cstdint>

#include "platform/periph.h"

// Consecutive key-scan ticks with the power key held.
extern uint16_t ON_OFF_counter;
// Number of the next beeper tick; a beep starts it at 1.
extern volatile uint16_t beep_cnt;

// The main loop's share of the power-off and the I2C bus-error message, which
// the interrupts only request: called once a pass, outside any transaction.
void Serve_Interrupt_Requests(void);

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
