// The device interrupt table of the virtual board: the same handlers the
// chip's vector table names, looked up by IRQ number.
#include "stm32f10x_it.h"

// Stands in for interrupts without a handler of their own. It never returns, so a caller that
// dispatches one of them stays here.
extern "C" void Default_Handler(void) {
  for (;;) {
  }
}

using Handler = void (*)(void);

// The position in the list is the IRQ number, so adding or dropping an entry shifts all later
// ones. The order matches the device part of g_pfnVectors, which starts after 16 core entries:
// TIM2 is element 28 here and 44 there. A handler added to one table has to be added to the other
// as well. The extern "C" also gives this const array external linkage.
extern "C" Handler const zelvik3_host_vectors[kDeviceIrqCount] = {
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 0-4
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 5-9
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 10-14
    Default_Handler, Default_Handler, Default_Handler,                                   // 15-17
    ADC1_2_IRQHandler,                                                                   // 18
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 19-23
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,                  // 24-27
    TIM2_IRQHandler,                                                                     // 28
    Default_Handler,                                                                     // 29
    TIM4_IRQHandler,                                                                     // 30
    Default_Handler,                                                                     // 31
    I2C1_ER_IRQHandler,                                                                  // 32
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,                  // 33-36
    USART1_IRQHandler,                                                                   // 37
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,  // 38-42
};
