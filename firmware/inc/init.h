// Start-up: the microcontroller peripherals, the external devices with their
// visible self-test, and the endless signal of a failed self-test.
#pragma once
#include <cstdint>

#include "platform/periph.h"

// Polls of the CPLD's DONE line the power-up self-test allows its 20-point
// capture before it reports the sample memory as failed.
constexpr uint32_t kSelfTestDonePolls = 0x1FFFFF;

// TIM2 counts at 7.2 kHz (its 72 MHz divided by kTim2Prescale) and wraps
// after kTim2Counts: the key scan's period, and the free-running clock of the
// capture's settling wait.
constexpr uint32_t kTim2ClockMHz = 72, kTim2Prescale = 10000;
constexpr uint16_t kTim2Counts = 1001;
// One count in microseconds, rounded up.
constexpr uint32_t kTim2CountUs = (kTim2Prescale + kTim2ClockMHz - 1) / kTim2ClockMHz;

// The interrupts' NVIC priorities, the one table the start-up sets them from.
// PRIGROUP 5 leaves the upper two of the four bits to pre-emption: the serial
// receiver (group 0) pre-empts everything, while the beeper, the bus error, the
// key scan and the battery (group 3, 12-15) only order each other when pending
// together, since none of them needs to break into another. So at most two
// handlers nest above the main loop. The size report reads the table from the
// image to bound the stack (cmake/stack_chain.py): the group byte, then pairs.
struct IrqPriorities {
  uint8_t group;  // AIRCR's PRIGROUP
  struct {
    uint8_t irq, priority;
  } lines[5];
};
inline constexpr IrqPriorities kIrqPriorities = {
    5, {{USART1_IRQn, 0}, {TIM4_IRQn, 12}, {I2C1_ER_IRQn, 13}, {TIM2_IRQn, 14}, {ADC1_2_IRQn, 15}}};
// The image's copy, for the size report.
extern "C" const IrqPriorities irq_priorities;
// BASEPRI during the start-up: every group but the receiver's (group 0) waits,
// so a PC asking meanwhile loses no byte. PRIGROUP n leaves bits 7..n+1 to the group.
constexpr uint32_t kReceiverOnly = 1u << (kIrqPriorities.group + 1);
// Masks all but the receiver for a stretch that nothing else may break into
// (an EEPROM series); returns the mask to put back, so that series nest.
inline uint32_t mask_all_but_receiver() {
  const uint32_t was = __get_BASEPRI();
  __set_BASEPRI(kReceiverOnly);
  return was;
}
inline void restore_mask(uint32_t was) { __set_BASEPRI(was); }
constexpr uint32_t irq_priority(uint8_t irq) {
  for (const auto& p : kIrqPriorities.lines)
    if (p.irq == irq) return p.priority;
  return 15;
}

void Global_Init(void);
void Init_GPIO(void);
void ADC_Configuration(void);
void Timer1_init(void);
void Timer2_init(void);
void Timer3_init(void);
void Beep_Timer_Init(void);
void I2C_Configuration(void);
void USART_Config(void);

void External_Peripheral_Init(void);
void LCD_PinsInit(void);
void EPM570_Init(void);
[[noreturn]] void ExHardwareInitERROR(void);
