#include "systick.h"

#include "platform/periph.h"
#include "stm32f10x_it.h"

namespace {
uint8_t delay_fac_us = 0;
uint16_t delay_fac_ms = 0;

constexpr uint32_t kTim2Bit = 1u << (TIM2_IRQn & 31);
constexpr uint32_t kI2cErrBit = 1u << (I2C1_ER_IRQn & 31);

struct Masked {
  bool tim2, i2c_err;
};

// The key scan and the I2C bus-error handler both wait themselves, so neither
// may start while the single counter is in use: mask both for the wait and
// give each back as it was found.
Masked mask_waiters() {
  const Masked m{(NVIC->ISER[0] & kTim2Bit) != 0, (NVIC->ISER[1] & kI2cErrBit) != 0};
  NVIC->ICER[0] = kTim2Bit;
  NVIC->ICER[1] = kI2cErrBit;
  return m;
}

void restore_waiters(Masked m) {
  if (m.tim2) NVIC->ISER[0] = kTim2Bit;
  if (m.i2c_err) NVIC->ISER[1] = kI2cErrBit;
}

enum class Watch { None, Count, Cut };

// The power key is looked at while the key scan is masked, so that a hold
// through a long wait still counts (a look may end the wait a bus access
// late, so the short waits that time captures go without); a wait of a
// message or a prompt ends once a switch-off is asked for.
void one_period(uint32_t ticks, Watch watch = Watch::None) {
  SysTick_SetReload(ticks);
  SysTick_CounterCmd(SysTick_Counter_Clear);
  SysTick_CounterCmd(SysTick_Counter_Enable);
  while (SysTick_GetFlagStatus(SysTick_FLAG_COUNT) == RESET) {
    if (watch == Watch::None) continue;
    Power_Key_Poll();
    if (watch == Watch::Cut && Power_Off_Requested()) break;
  }
  SysTick_CounterCmd(SysTick_Counter_Disable);
  SysTick_CounterCmd(SysTick_Counter_Clear);
}
}  // namespace

void delay_init(void) {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK_Div8);
  SysTick_ITConfig(DISABLE);
  delay_fac_us = static_cast<uint8_t>(clocks.HCLK_Frequency / 8000000u);
  delay_fac_ms = static_cast<uint16_t>(clocks.HCLK_Frequency / 8000u);
}

void delay_us(uint32_t Nus) {
  const Masked m = mask_waiters();
  // Whole periods of at most 0xFFFFFF ticks (1864135 us) that cover the wait;
  // an exact multiple of a period needs no extra one.
  const uint8_t repeats = static_cast<uint8_t>(Nus == 0 ? 0 : (Nus - 1u) / 1864135u);
  uint32_t ticks = Nus * delay_fac_us;
  for (unsigned n = 0; n <= repeats; ++n) {
    if (ticks > 0xFFFFFFu) ticks = 0xFFFFFFu;
    one_period(ticks);
  }
  restore_waiters(m);
}

void delay_ms(uint16_t nms) {
  const Masked m = mask_waiters();
  const uint32_t product = static_cast<uint32_t>(nms) * delay_fac_ms;
  const Watch watch = nms >= 100 ? Watch::Cut : nms >= 10 ? Watch::Count : Watch::None;
  one_period(product < 0xFFFFFFu ? product : 0xFFFFFFu, watch);
  restore_waiters(m);
}
