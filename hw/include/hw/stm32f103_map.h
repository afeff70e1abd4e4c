// The STM32F103x8 as the reference manual (RM0008) and the Cortex-M3 manual
// lay it out: the memory map, the peripheral blocks' base addresses, the
// interrupt lines and each register's offset in its block. This is the one
// place these numbers are written; the platform's register structs, the
// board's models, the host's register proxies and the tests take them from
// here. Plain constexpr data: every layer (firmware, board, emulator, tools)
// may include it, it includes nothing of theirs.
#pragma once
#include <cstdint>

namespace hw {

// ---- memory map ----
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kFlashSize = 64u * 1024u;
constexpr uint32_t kFlashPage = 0x400u;  // erase unit of the medium-density line
constexpr uint32_t kSramBase = 0x20000000u;
constexpr uint32_t kSramSize = 20u * 1024u;
// The peripherals the F103x8 has sit in the first 0x30000 bytes of the region;
// each block occupies one kPeriphPage.
constexpr uint32_t kPeriphBase = 0x40000000u;
constexpr uint32_t kPeriphSize = 0x00030000u;
constexpr uint32_t kPeriphPage = 0x400u;
// System Control Space: SysTick, NVIC, SCB.
constexpr uint32_t kScsBase = 0xE000E000u;
constexpr uint32_t kScsSize = 0x00001000u;

// ---- peripheral blocks ----
constexpr uint32_t TIM2_BASE = 0x40000000u;
constexpr uint32_t TIM3_BASE = 0x40000400u;
constexpr uint32_t TIM4_BASE = 0x40000800u;
constexpr uint32_t I2C1_BASE = 0x40005400u;
constexpr uint32_t AFIO_BASE = 0x40010000u;
constexpr uint32_t GPIOA_BASE = 0x40010800u;
constexpr uint32_t GPIOB_BASE = 0x40010C00u;
constexpr uint32_t GPIOC_BASE = 0x40011000u;
constexpr uint32_t ADC1_BASE = 0x40012400u;
constexpr uint32_t TIM1_BASE = 0x40012C00u;
constexpr uint32_t USART1_BASE = 0x40013800u;
constexpr uint32_t RCC_BASE = 0x40021000u;
constexpr uint32_t FLASH_R_BASE = 0x40022000u;
constexpr uint32_t SysTick_BASE = 0xE000E010u;
constexpr uint32_t NVIC_BASE = 0xE000E100u;
constexpr uint32_t SCB_BASE = 0xE000ED00u;
// Sizes of the core blocks' register windows (ISER up to the last IPR; the
// SCB's registers up to AFSR).
constexpr uint32_t kSysTickSize = 0x10u;
constexpr uint32_t kNvicSize = 0x400u;
constexpr uint32_t kScbSize = 0x40u;

static_assert(TIM2_BASE == kPeriphBase && FLASH_R_BASE < kPeriphBase + kPeriphSize);
static_assert(SysTick_BASE >= kScsBase && SCB_BASE + kScbSize <= kScsBase + kScsSize);

// ---- interrupt lines of the medium-density line (vector = 16 + line) ----
enum IRQn_Type : int8_t {
  WWDG_IRQn = 0,
  PVD_IRQn,
  TAMPER_IRQn,
  RTC_IRQn,
  FLASH_IRQn,
  RCC_IRQn,
  EXTI0_IRQn,
  EXTI1_IRQn,
  EXTI2_IRQn,
  EXTI3_IRQn,
  EXTI4_IRQn,
  DMA1_Channel1_IRQn,
  DMA1_Channel2_IRQn,
  DMA1_Channel3_IRQn,
  DMA1_Channel4_IRQn,
  DMA1_Channel5_IRQn,
  DMA1_Channel6_IRQn,
  DMA1_Channel7_IRQn,
  ADC1_2_IRQn,
  USB_HP_CAN1_TX_IRQn,
  USB_LP_CAN1_RX0_IRQn,
  CAN1_RX1_IRQn,
  CAN1_SCE_IRQn,
  EXTI9_5_IRQn,
  TIM1_BRK_IRQn,
  TIM1_UP_IRQn,
  TIM1_TRG_COM_IRQn,
  TIM1_CC_IRQn,
  TIM2_IRQn,
  TIM3_IRQn,
  TIM4_IRQn,
  I2C1_EV_IRQn,
  I2C1_ER_IRQn,
  I2C2_EV_IRQn,
  I2C2_ER_IRQn,
  SPI1_IRQn,
  SPI2_IRQn,
  USART1_IRQn,
  USART2_IRQn,
  USART3_IRQn,
  EXTI15_10_IRQn,
  RTCAlarm_IRQn,
  USBWakeUp_IRQn,
};
constexpr int kDeviceIrqCount = 43;
static_assert(ADC1_2_IRQn == 18 && TIM1_BRK_IRQn == 24 && TIM2_IRQn == 28);
static_assert(I2C1_ER_IRQn == 32 && USART1_IRQn == 37 && USBWakeUp_IRQn == kDeviceIrqCount - 1);

// ---- register offsets inside each block ----
namespace gpio {
enum : uint32_t {
  CRL = 0x00,
  CRH = 0x04,
  IDR = 0x08,
  ODR = 0x0C,
  BSRR = 0x10,
  BRR = 0x14,
  LCKR = 0x18
};
}
namespace afio {
enum : uint32_t {
  EVCR = 0x00,
  MAPR = 0x04,
  EXTICR1 = 0x08,
  EXTICR2 = 0x0C,
  EXTICR3 = 0x10,
  EXTICR4 = 0x14,
  MAPR2 = 0x1C,
};
}
namespace rcc {
enum : uint32_t {
  CR = 0x00,
  CFGR = 0x04,
  CIR = 0x08,
  APB2RSTR = 0x0C,
  APB1RSTR = 0x10,
  AHBENR = 0x14,
  APB2ENR = 0x18,
  APB1ENR = 0x1C,
  BDCR = 0x20,
  CSR = 0x24,
};
}
namespace flash {
enum : uint32_t {
  ACR = 0x00,
  KEYR = 0x04,
  OPTKEYR = 0x08,
  SR = 0x0C,
  CR = 0x10,
  AR = 0x14,
  OBR = 0x1C,
  WRPR = 0x20,
};
}
namespace tim {
enum : uint32_t {
  CR1 = 0x00,
  CR2 = 0x04,
  SMCR = 0x08,
  DIER = 0x0C,
  SR = 0x10,
  EGR = 0x14,
  CCMR1 = 0x18,
  CCMR2 = 0x1C,
  CCER = 0x20,
  CNT = 0x24,
  PSC = 0x28,
  ARR = 0x2C,
  RCR = 0x30,
  CCR1 = 0x34,
  CCR2 = 0x38,
  CCR3 = 0x3C,
  CCR4 = 0x40,
  BDTR = 0x44,
  DCR = 0x48,
  DMAR = 0x4C,
};
}
namespace adc {
enum : uint32_t {
  SR = 0x00,
  CR1 = 0x04,
  CR2 = 0x08,
  SMPR1 = 0x0C,
  SMPR2 = 0x10,
  JOFR1 = 0x14,
  JOFR2 = 0x18,
  JOFR3 = 0x1C,
  JOFR4 = 0x20,
  HTR = 0x24,
  LTR = 0x28,
  SQR1 = 0x2C,
  SQR2 = 0x30,
  SQR3 = 0x34,
  JSQR = 0x38,
  JDR1 = 0x3C,
  JDR2 = 0x40,
  JDR3 = 0x44,
  JDR4 = 0x48,
  DR = 0x4C,
};
}
namespace i2c {
enum : uint32_t {
  CR1 = 0x00,
  CR2 = 0x04,
  OAR1 = 0x08,
  OAR2 = 0x0C,
  DR = 0x10,
  SR1 = 0x14,
  SR2 = 0x18,
  CCR = 0x1C,
  TRISE = 0x20,
};
}
namespace usart {
enum : uint32_t {
  SR = 0x00,
  DR = 0x04,
  BRR = 0x08,
  CR1 = 0x0C,
  CR2 = 0x10,
  CR3 = 0x14,
  GTPR = 0x18
};
}
namespace systick {
enum : uint32_t { CTRL = 0x0, LOAD = 0x4, VAL = 0x8, CALIB = 0xC };
}
namespace nvic {
// Banks of 32 lines each; IP holds one priority byte per line.
enum : uint32_t {
  ISER = 0x000,
  ICER = 0x080,
  ISPR = 0x100,
  ICPR = 0x180,
  IABR = 0x200,
  IP = 0x300
};
}  // namespace nvic
namespace scb {
enum : uint32_t {
  CPUID = 0x00,
  ICSR = 0x04,
  VTOR = 0x08,
  AIRCR = 0x0C,
  SCR = 0x10,
  CCR = 0x14,
  SHP = 0x18,
  SHCSR = 0x24,
  CFSR = 0x28,
  HFSR = 0x2C,
  DFSR = 0x30,
  MMFAR = 0x34,
  BFAR = 0x38,
  AFSR = 0x3C,
};
}

// ---- what else the core reaches (the image runner, the debugger's map) ----
// Booting from main flash, the flash also answers at 0.
constexpr uint32_t kFlashAliasBase = 0x00000000u;
// The whole peripheral region the bus decodes; the F103x8's blocks fill only
// its first kPeriphSize bytes.
constexpr uint32_t kPeriphRegionBase = kPeriphBase;
constexpr uint32_t kPeriphRegionSize = 0x20000000u;
// The private peripheral bus around the SCS: ITM, DWT and FPB below it; the
// TPIU, DBGMCU and the ROM table above.
constexpr uint32_t kPpbLowBase = 0xE0000000u;
constexpr uint32_t kPpbLowSize = kScsBase - kPpbLowBase;
constexpr uint32_t kPpbHighBase = kScsBase + kScsSize;
constexpr uint32_t kPpbHighSize = 0xE0100000u - kPpbHighBase;
// System memory's last page: the flash size in KiB (a halfword), the 96-bit
// unique ID and the option bytes.
constexpr uint32_t kSysmemPageBase = 0x1FFFF000u;
constexpr uint32_t kSysmemPageSize = 0x1000u;
constexpr uint32_t kFlashSizeRegister = 0x1FFFF7E0u;
constexpr uint32_t kUniqueIdBase = 0x1FFFF7E8u;
constexpr uint32_t kOptionBytesBase = 0x1FFFF800u;

static_assert(kFlashAliasBase + kFlashSize <= kSysmemPageBase && kFlashBase >= kFlashSize);
static_assert(kPeriphSize <= kPeriphRegionSize && kPpbHighSize == 0xF1000u);
static_assert(kFlashSizeRegister >= kSysmemPageBase &&
              kOptionBytesBase + 16 <= kSysmemPageBase + kSysmemPageSize);

}  // namespace hw
