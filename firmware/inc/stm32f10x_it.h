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
// the interrupts only request: called once a pass and between the steps of
// the start-up, outside any transaction.
void Serve_Interrupt_Requests(void);

// The power key while the key scan cannot run (interrupts masked for a wait
// or an EEPROM byte series): counts a tick whose update flag is up, so a hold
// is timed in every state. Called from the long waits.
void Power_Key_Poll(void);
// A switch-off is asked for and nothing is yet doing it (no bus access: the
// start-up's timing stays as it was).
bool Power_Off_Requested(void);
// An EEPROM byte series stops here: a user's write (and the start-up's load)
// gives way to a requested switch-off, and the power-off's own save gives up
// at its first failure.
bool Power_Off_Stops_EEPROM(bool writing);
// Switches off here if asked to; for places outside any bus transaction.
void Power_Off_Point(void);
// An I2C bus error waits for its message (a capture it ended is no answer).
bool Bus_Error_Pending(void);
// Whether a switch-off saves the live settings: not while the start-up has
// yet to load the preferences.
void Power_Off_Saves(bool saves);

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
