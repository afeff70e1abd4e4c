// Busy-wait delays on the SysTick counter (HCLK/8, no interrupt).
#pragma once
#include <cstdint>

void delay_init(void);
void delay_us(uint32_t Nus);
void delay_ms(uint16_t nms);
