// Start-up: the microcontroller peripherals, the external devices with their
// visible self-test, and the endless signal of a failed self-test.
#pragma once
#include <cstdint>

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
