// Start-up of the STM32F103 (medium density): the vector table at the start of flash,
// the reset handler and the stack.
#include <cstddef>
#include <cstdint>

#include "stm32f10x_it.h"

using Vector = void (*)(void);

// The application's main; main itself may not be named from C++ code.
int firmware_main(void) __asm__("main");

extern "C" {
// 1 KiB of stack, placed after the zero-initialised data by the linker script.
__attribute__((section(".stack"), used)) uint32_t pulStack[256];

// Boundaries from the linker script.
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern const Vector __preinit_array_start[], __preinit_array_end[];
extern const Vector __init_array_start[], __init_array_end[];

void Default_Reset_Handler(void);
void Reset_Handler(void) __attribute__((alias("Default_Reset_Handler")));

void Default_Handler(void) {
  for (;;) {
  }
}

// A const object has internal linkage in C++ unless declared extern.
extern const Vector g_pfnVectors[67];
__attribute__((section(".isr_vector"), used)) const Vector g_pfnVectors[67] = {
    reinterpret_cast<Vector>(&pulStack[255]),  // initial stack pointer: pulStack's last word
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // Device interrupts 0-42.
    Default_Handler,     // 0 WWDG
    Default_Handler,     // 1 PVD
    Default_Handler,     // 2 TAMPER
    Default_Handler,     // 3 RTC
    Default_Handler,     // 4 FLASH
    Default_Handler,     // 5 RCC
    Default_Handler,     // 6 EXTI0
    Default_Handler,     // 7 EXTI1
    Default_Handler,     // 8 EXTI2
    Default_Handler,     // 9 EXTI3
    Default_Handler,     // 10 EXTI4
    Default_Handler,     // 11 DMA1 channel 1
    Default_Handler,     // 12 DMA1 channel 2
    Default_Handler,     // 13 DMA1 channel 3
    Default_Handler,     // 14 DMA1 channel 4
    Default_Handler,     // 15 DMA1 channel 5
    Default_Handler,     // 16 DMA1 channel 6
    Default_Handler,     // 17 DMA1 channel 7
    ADC1_2_IRQHandler,   // 18 ADC1_2
    Default_Handler,     // 19 USB high priority / CAN1 TX
    Default_Handler,     // 20 USB low priority / CAN1 RX0
    Default_Handler,     // 21 CAN1 RX1
    Default_Handler,     // 22 CAN1 SCE
    Default_Handler,     // 23 EXTI9_5
    Default_Handler,     // 24 TIM1 break
    Default_Handler,     // 25 TIM1 update
    Default_Handler,     // 26 TIM1 trigger and commutation
    Default_Handler,     // 27 TIM1 capture compare
    TIM2_IRQHandler,     // 28 TIM2
    Default_Handler,     // 29 TIM3
    TIM4_IRQHandler,     // 30 TIM4
    Default_Handler,     // 31 I2C1 event
    I2C1_ER_IRQHandler,  // 32 I2C1 error
    Default_Handler,     // 33 I2C2 event
    Default_Handler,     // 34 I2C2 error
    Default_Handler,     // 35 SPI1
    Default_Handler,     // 36 SPI2
    USART1_IRQHandler,   // 37 USART1
    Default_Handler,     // 38 USART2
    Default_Handler,     // 39 USART3
    Default_Handler,     // 40 EXTI15_10
    Default_Handler,     // 41 RTC alarm
    Default_Handler,     // 42 USB wake-up
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    // Boot-from-RAM word of this device line's start-up table.
    reinterpret_cast<Vector>(0xF108F85Fu),
};

// Volatile stores keep the copy word by word: the compiler may not fold the loops into
// library calls that run before the data image exists.
void Default_Reset_Handler(void) {
  const uint32_t* src = _sidata;
  for (volatile uint32_t* dst = _sdata; dst < _edata; ++dst) {
    *dst = *src++;
  }
  for (volatile uint32_t* dst = _sbss; dst < _ebss; ++dst) {
    *dst = 0;
  }
  // g++ gives an object whose initial value is not a constant expression a constructor
  // in .init_array instead of an image in .data; without crt0 nobody else runs those, and
  // the firmware expects every global at its initial value when main starts. (The
  // records are constant-initialised, so today the table is empty.)
  for (const Vector* ctor = __preinit_array_start; ctor < __preinit_array_end; ++ctor) {
    (*ctor)();
  }
  for (const Vector* ctor = __init_array_start; ctor < __init_array_end; ++ctor) {
    (*ctor)();
  }
  SystemInit();
  firmware_main();
  for (;;) {
  }
}

// There is no heap: the C library's allocator gets no memory, ever. Only newlib-nano's
// string formatting refers to it (to grow asprintf buffers), and direct calls to
// malloc and friends fail the link (see cmake/arm-none-eabi.cmake).
void* _sbrk(ptrdiff_t) { return reinterpret_cast<void*>(-1); }

// The string and memory functions the firmware calls, small: the C library's
// are unrolled for speed and take some 1.5 KiB, for copies of a few dozen
// bytes. (No loop here may become a call of the function it defines.)
#define ZELVIK3_SMALL [[gnu::optimize("no-tree-loop-distribute-patterns")]]
ZELVIK3_SMALL void* memcpy(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (n-- != 0) *d++ = *s++;
  return to;
}
ZELVIK3_SMALL void* memmove(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s) {
    while (n-- != 0) *d++ = *s++;
  } else {
    while (n-- != 0) d[n] = s[n];
  }
  return to;
}
ZELVIK3_SMALL void* memset(void* to, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  while (n-- != 0) *d++ = static_cast<unsigned char>(c);
  return to;
}
ZELVIK3_SMALL size_t strlen(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}
ZELVIK3_SMALL int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}
ZELVIK3_SMALL char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}
ZELVIK3_SMALL char* strncpy(char* to, const char* from, size_t n) {
  char* d = to;
  for (; n != 0 && *from != '\0'; --n) *d++ = *from++;
  for (; n != 0; --n) *d++ = '\0';
  return to;
}
#undef ZELVIK3_SMALL
}
