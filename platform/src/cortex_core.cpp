/*
 * Drives the Cortex-M SysTick timer and the interrupt controller directly through their registers,
 * with no state of its own.
 */
#include "platform/periph.h"

void SysTick_CLKSourceConfig(uint32_t source) {
  SysTick->CTRL = (SysTick->CTRL & ~SysTick_CTRL_CLKSOURCE) | source;
}
void SysTick_ITConfig(FunctionalState state) {
  SysTick->CTRL = state != DISABLE ? (SysTick->CTRL | SysTick_CTRL_TICKINT)
                                   : (SysTick->CTRL & ~SysTick_CTRL_TICKINT);
}
// The counter is 24 bits wide and a period lasts reload + 1 ticks: 71999 gives 1 ms at 72 MHz.
void SysTick_SetReload(uint32_t reload) { SysTick->LOAD = reload & SysTick_LOAD_RELOAD; }
void SysTick_CounterCmd(SysTickCounterCmd cmd) {
  switch (cmd) {
    case SysTick_Counter_Enable:
      SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_ENABLE;
      break;
    case SysTick_Counter_Disable:
      SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_ENABLE;
      break;
    case SysTick_Counter_Clear:
      SysTick->VAL = 0;
      break;
  }
}
FlagStatus SysTick_GetFlagStatus(uint8_t flag) {
  // flag is a bit number, not a mask. Reading CTRL also clears COUNTFLAG, so a wrap is reported
  // once, and the read-modify-writes of CTRL above consume it too.
  return (SysTick->CTRL & (1u << flag)) ? SET : RESET;
}

void NVIC_Init(const NVIC_InitTypeDef* init) {
  const uint8_t irq = init->NVIC_IRQChannel;
  if (init->NVIC_IRQChannelCmd != DISABLE) {
    // The priority goes in before the enable, so an interrupt already pending is taken at the
    // right level. It sits in the top four bits: 2 is stored as 0x20.
    NVIC->IP[irq] = static_cast<uint8_t>((init->NVIC_IRQChannelPreemptionPriority & 0xFu) << 4);
    NVIC->ISER[irq >> 5] = 1u << (irq & 31u);
  } else {
    NVIC->ICER[irq >> 5] = 1u << (irq & 31u);
  }
}
// Zeros written to ISER have no effect, so no read is needed: irq 37 sets bit 5 of word 1.
// Negative exception numbers must not be passed, as they would index outside the array.
void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER[irq >> 5] = 1u << (irq & 31); }
void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER[irq >> 5] = 1u << (irq & 31); }
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  NVIC->IP[irq] = static_cast<uint8_t>((priority & 0xFu) << 4);
}
uint32_t NVIC_GetPriority(IRQn_Type irq) { return static_cast<uint32_t>(NVIC->IP[irq]) >> 4; }
uint32_t NVIC_IsEnabled(IRQn_Type irq) { return (NVIC->ISER[irq >> 5] >> (irq & 31)) & 1u; }
