// Register blocks of the STM32F103 (medium density) that the firmware uses,
// laid out as in the reference manual (RM0008). All registers are declared as
// words; the manual allows word access to the 16-bit peripheral registers.
// Bit fields follow one convention: NAME_Pos is the position, NAME the mask
// shifted into place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform_backend/reg.h"

using platform::Reg32;
using platform::Reg8;

// ---- one-byte status enumerations shared by the whole firmware ----
enum Boolean : uint8_t { FALSE = 0, TRUE = 1 };
enum FlagStatus : uint8_t { RESET = 0, SET = 1 };
using ITStatus = FlagStatus;
enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };
enum ErrorStatus : uint8_t { ERROR = 0, SUCCESS = 1 };

// ---- memory map ----
constexpr uintptr_t TIM2_BASE = 0x40000000u;
constexpr uintptr_t TIM3_BASE = 0x40000400u;
constexpr uintptr_t TIM4_BASE = 0x40000800u;
constexpr uintptr_t I2C1_BASE = 0x40005400u;
constexpr uintptr_t AFIO_BASE = 0x40010000u;
constexpr uintptr_t GPIOA_BASE = 0x40010800u;
constexpr uintptr_t GPIOB_BASE = 0x40010C00u;
constexpr uintptr_t GPIOC_BASE = 0x40011000u;
constexpr uintptr_t ADC1_BASE = 0x40012400u;
constexpr uintptr_t TIM1_BASE = 0x40012C00u;
constexpr uintptr_t USART1_BASE = 0x40013800u;
constexpr uintptr_t RCC_BASE = 0x40021000u;
constexpr uintptr_t FLASH_R_BASE = 0x40022000u;
constexpr uintptr_t SysTick_BASE = 0xE000E010u;
constexpr uintptr_t NVIC_BASE = 0xE000E100u;
constexpr uintptr_t SCB_BASE = 0xE000ED00u;

// ---- register blocks ----
struct GPIO_TypeDef {
  Reg32 CRL, CRH, IDR, ODR, BSRR, BRR, LCKR;
};
static_assert(offsetof(GPIO_TypeDef, CRH) == 0x04 && offsetof(GPIO_TypeDef, IDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x0C && offsetof(GPIO_TypeDef, BSRR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x14 && offsetof(GPIO_TypeDef, LCKR) == 0x18);

struct AFIO_TypeDef {
  Reg32 EVCR, MAPR, EXTICR[4], RESERVED0, MAPR2;
};
static_assert(offsetof(AFIO_TypeDef, MAPR) == 0x04 && offsetof(AFIO_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(AFIO_TypeDef, MAPR2) == 0x1C);

struct RCC_TypeDef {
  Reg32 CR, CFGR, CIR, APB2RSTR, APB1RSTR, AHBENR, APB2ENR, APB1ENR, BDCR, CSR;
};
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x04 && offsetof(RCC_TypeDef, AHBENR) == 0x14);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x18 && offsetof(RCC_TypeDef, APB1ENR) == 0x1C);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24);

struct FLASH_TypeDef {
  Reg32 ACR, KEYR, OPTKEYR, SR, CR, AR, RESERVED, OBR, WRPR;
};
static_assert(offsetof(FLASH_TypeDef, SR) == 0x0C && offsetof(FLASH_TypeDef, WRPR) == 0x20);

struct TIM_TypeDef {
  Reg32 CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR, CCR1, CCR2, CCR3,
      CCR4, BDTR, DCR, DMAR;
};
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C && offsetof(TIM_TypeDef, SR) == 0x10);
static_assert(offsetof(TIM_TypeDef, CCMR1) == 0x18 && offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C && offsetof(TIM_TypeDef, RCR) == 0x30);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34 && offsetof(TIM_TypeDef, CCR4) == 0x40);
static_assert(offsetof(TIM_TypeDef, BDTR) == 0x44 && offsetof(TIM_TypeDef, DMAR) == 0x4C);

struct ADC_TypeDef {
  Reg32 SR, CR1, CR2, SMPR1, SMPR2, JOFR1, JOFR2, JOFR3, JOFR4, HTR, LTR, SQR1, SQR2, SQR3, JSQR,
      JDR1, JDR2, JDR3, JDR4, DR;
};
static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x0C && offsetof(ADC_TypeDef, HTR) == 0x24);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C && offsetof(ADC_TypeDef, SQR3) == 0x34);
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x38 && offsetof(ADC_TypeDef, DR) == 0x4C);

struct I2C_TypeDef {
  Reg32 CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE;
};
static_assert(offsetof(I2C_TypeDef, DR) == 0x10 && offsetof(I2C_TypeDef, SR1) == 0x14);
static_assert(offsetof(I2C_TypeDef, SR2) == 0x18 && offsetof(I2C_TypeDef, TRISE) == 0x20);

struct USART_TypeDef {
  Reg32 SR, DR, BRR, CR1, CR2, CR3, GTPR;
};
static_assert(offsetof(USART_TypeDef, BRR) == 0x08 && offsetof(USART_TypeDef, CR1) == 0x0C);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);

struct SysTick_Type {
  Reg32 CTRL, LOAD, VAL, CALIB;
};
static_assert(offsetof(SysTick_Type, VAL) == 0x08);

struct NVIC_Type {
  Reg32 ISER[8];
  Reg32 RESERVED0[24];
  Reg32 ICER[8];
  Reg32 RESERVED1[24];
  Reg32 ISPR[8];
  Reg32 RESERVED2[24];
  Reg32 ICPR[8];
  Reg32 RESERVED3[24];
  Reg32 IABR[8];
  Reg32 RESERVED4[56];
  Reg8 IP[240];
};
static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180 && offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);

struct SCB_Type {
  Reg32 CPUID, ICSR, VTOR, AIRCR, SCR, CCR;
  Reg8 SHP[12];
  Reg32 SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
};
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C && offsetof(SCB_Type, SHP) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24 && offsetof(SCB_Type, AFSR) == 0x3C);

#define GPIOA (static_cast<GPIO_TypeDef*>(platform::periph_ptr(GPIOA_BASE)))
#define GPIOB (static_cast<GPIO_TypeDef*>(platform::periph_ptr(GPIOB_BASE)))
#define GPIOC (static_cast<GPIO_TypeDef*>(platform::periph_ptr(GPIOC_BASE)))
#define AFIO (static_cast<AFIO_TypeDef*>(platform::periph_ptr(AFIO_BASE)))
#define RCC (static_cast<RCC_TypeDef*>(platform::periph_ptr(RCC_BASE)))
#define FLASH (static_cast<FLASH_TypeDef*>(platform::periph_ptr(FLASH_R_BASE)))
#define TIM1 (static_cast<TIM_TypeDef*>(platform::periph_ptr(TIM1_BASE)))
#define TIM2 (static_cast<TIM_TypeDef*>(platform::periph_ptr(TIM2_BASE)))
#define TIM3 (static_cast<TIM_TypeDef*>(platform::periph_ptr(TIM3_BASE)))
#define TIM4 (static_cast<TIM_TypeDef*>(platform::periph_ptr(TIM4_BASE)))
#define ADC1 (static_cast<ADC_TypeDef*>(platform::periph_ptr(ADC1_BASE)))
#define I2C1 (static_cast<I2C_TypeDef*>(platform::periph_ptr(I2C1_BASE)))
#define USART1 (static_cast<USART_TypeDef*>(platform::periph_ptr(USART1_BASE)))
#define SysTick (static_cast<SysTick_Type*>(platform::periph_ptr(SysTick_BASE)))
#define NVIC (static_cast<NVIC_Type*>(platform::periph_ptr(NVIC_BASE)))
#define SCB (static_cast<SCB_Type*>(platform::periph_ptr(SCB_BASE)))

// ---- interrupt numbers of the medium-density line ----
enum IRQn_Type : int8_t {
  WWDG_IRQn = 0, PVD_IRQn, TAMPER_IRQn, RTC_IRQn, FLASH_IRQn, RCC_IRQn,
  EXTI0_IRQn, EXTI1_IRQn, EXTI2_IRQn, EXTI3_IRQn, EXTI4_IRQn,
  DMA1_Channel1_IRQn, DMA1_Channel2_IRQn, DMA1_Channel3_IRQn, DMA1_Channel4_IRQn,
  DMA1_Channel5_IRQn, DMA1_Channel6_IRQn, DMA1_Channel7_IRQn,
  ADC1_2_IRQn, USB_HP_CAN1_TX_IRQn, USB_LP_CAN1_RX0_IRQn, CAN1_RX1_IRQn, CAN1_SCE_IRQn,
  EXTI9_5_IRQn, TIM1_BRK_IRQn, TIM1_UP_IRQn, TIM1_TRG_COM_IRQn, TIM1_CC_IRQn,
  TIM2_IRQn, TIM3_IRQn, TIM4_IRQn, I2C1_EV_IRQn, I2C1_ER_IRQn, I2C2_EV_IRQn, I2C2_ER_IRQn,
  SPI1_IRQn, SPI2_IRQn, USART1_IRQn, USART2_IRQn, USART3_IRQn, EXTI15_10_IRQn,
  RTCAlarm_IRQn, USBWakeUp_IRQn,
};
constexpr int kDeviceIrqCount = 43;
static_assert(TIM2_IRQn == 28 && I2C1_ER_IRQn == 32 && USART1_IRQn == 37 && USBWakeUp_IRQn == 42);

// ---- bit fields ----
// RCC
constexpr uint32_t RCC_CR_HSION = 1u << 0, RCC_CR_HSIRDY = 1u << 1, RCC_CR_HSEON = 1u << 16,
                   RCC_CR_HSERDY = 1u << 17, RCC_CR_HSEBYP = 1u << 18, RCC_CR_CSSON = 1u << 19,
                   RCC_CR_PLLON = 1u << 24, RCC_CR_PLLRDY = 1u << 25;
constexpr uint32_t RCC_CFGR_SW_Pos = 0, RCC_CFGR_SW = 3u << 0, RCC_CFGR_SW_PLL = 2u << 0;
constexpr uint32_t RCC_CFGR_SWS_Pos = 2, RCC_CFGR_SWS = 3u << 2, RCC_CFGR_SWS_PLL = 2u << 2;
constexpr uint32_t RCC_CFGR_HPRE_Pos = 4, RCC_CFGR_HPRE = 0xFu << 4;
constexpr uint32_t RCC_CFGR_PPRE1_Pos = 8, RCC_CFGR_PPRE1 = 7u << 8, RCC_CFGR_PPRE1_DIV2 = 4u << 8;
constexpr uint32_t RCC_CFGR_PPRE2_Pos = 11, RCC_CFGR_PPRE2 = 7u << 11;
constexpr uint32_t RCC_CFGR_ADCPRE_Pos = 14, RCC_CFGR_ADCPRE = 3u << 14;
constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16, RCC_CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t RCC_CFGR_PLLMULL_Pos = 18, RCC_CFGR_PLLMULL = 0xFu << 18,
                   RCC_CFGR_PLLMULL9 = 7u << 18;
constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0, RCC_APB2ENR_IOPAEN = 1u << 2,
                   RCC_APB2ENR_IOPBEN = 1u << 3, RCC_APB2ENR_IOPCEN = 1u << 4,
                   RCC_APB2ENR_ADC1EN = 1u << 9, RCC_APB2ENR_TIM1EN = 1u << 11,
                   RCC_APB2ENR_USART1EN = 1u << 14;
constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0, RCC_APB1ENR_TIM3EN = 1u << 1,
                   RCC_APB1ENR_TIM4EN = 1u << 2, RCC_APB1ENR_I2C1EN = 1u << 21;
// FLASH
constexpr uint32_t FLASH_ACR_LATENCY = 7u << 0, FLASH_ACR_LATENCY_2 = 2u << 0,
                   FLASH_ACR_PRFTBE = 1u << 4, FLASH_ACR_PRFTBS = 1u << 5;
// AFIO
constexpr uint32_t AFIO_MAPR_SWJ_CFG_Pos = 24, AFIO_MAPR_SWJ_CFG = 7u << 24,
                   AFIO_MAPR_SWJ_CFG_JTAGDISABLE = 2u << 24;
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_Pos = 10, AFIO_MAPR_TIM3_REMAP = 3u << 10,
                   AFIO_MAPR_TIM3_REMAP_FULLREMAP = 3u << 10;
// TIM
constexpr uint32_t TIM_CR1_CEN = 1u << 0, TIM_CR1_UDIS = 1u << 1, TIM_CR1_URS = 1u << 2,
                   TIM_CR1_OPM = 1u << 3, TIM_CR1_DIR = 1u << 4, TIM_CR1_CMS = 3u << 5,
                   TIM_CR1_ARPE = 1u << 7, TIM_CR1_CKD = 3u << 8;
constexpr uint32_t TIM_CR2_OIS1 = 1u << 8;
constexpr uint32_t TIM_DIER_UIE = 1u << 0, TIM_DIER_CC1IE = 1u << 1;
constexpr uint32_t TIM_SR_UIF = 1u << 0, TIM_SR_CC1IF = 1u << 1, TIM_SR_CC2IF = 1u << 2,
                   TIM_SR_CC3IF = 1u << 3, TIM_SR_CC4IF = 1u << 4;
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_CCMR1_OC1M_Pos = 4, TIM_CCMR1_OC1M = 7u << 4, TIM_CCMR1_OC1PE = 1u << 3;
constexpr uint32_t TIM_CCMR2_OC3M_Pos = 4, TIM_CCMR2_OC3M = 7u << 4, TIM_CCMR2_OC3PE = 1u << 3;
constexpr uint32_t TIM_CCMR2_OC4M_Pos = 12, TIM_CCMR2_OC4M = 7u << 12, TIM_CCMR2_OC4PE = 1u << 11;
constexpr uint32_t TIM_OCMode_PWM1_Bits = 6u;  // OCxM = 110
constexpr uint32_t TIM_CCER_CC1E = 1u << 0, TIM_CCER_CC1P = 1u << 1, TIM_CCER_CC3E = 1u << 8,
                   TIM_CCER_CC3P = 1u << 9, TIM_CCER_CC4E = 1u << 12, TIM_CCER_CC4P = 1u << 13;
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;
// ADC
constexpr uint32_t ADC_SR_AWD = 1u << 0, ADC_SR_EOC = 1u << 1, ADC_SR_JEOC = 1u << 2,
                   ADC_SR_JSTRT = 1u << 3, ADC_SR_STRT = 1u << 4;
constexpr uint32_t ADC_CR1_EOCIE = 1u << 5, ADC_CR1_SCAN = 1u << 8, ADC_CR1_DUALMOD = 0xFu << 16;
constexpr uint32_t ADC_CR2_ADON = 1u << 0, ADC_CR2_CONT = 1u << 1, ADC_CR2_CAL = 1u << 2,
                   ADC_CR2_RSTCAL = 1u << 3, ADC_CR2_ALIGN = 1u << 11,
                   ADC_CR2_EXTSEL_Pos = 17, ADC_CR2_EXTSEL = 7u << 17,
                   ADC_CR2_EXTTRIG = 1u << 20, ADC_CR2_SWSTART = 1u << 22;
constexpr uint32_t ADC_SQR1_L_Pos = 20, ADC_SQR1_L = 0xFu << 20;
// I2C
constexpr uint32_t I2C_CR1_PE = 1u << 0, I2C_CR1_START = 1u << 8, I2C_CR1_STOP = 1u << 9,
                   I2C_CR1_ACK = 1u << 10, I2C_CR1_POS = 1u << 11, I2C_CR1_SWRST = 1u << 15;
constexpr uint32_t I2C_CR2_FREQ = 0x3Fu << 0, I2C_CR2_ITERREN = 1u << 8,
                   I2C_CR2_ITEVTEN = 1u << 9, I2C_CR2_ITBUFEN = 1u << 10;
constexpr uint32_t I2C_SR1_SB = 1u << 0, I2C_SR1_ADDR = 1u << 1, I2C_SR1_BTF = 1u << 2,
                   I2C_SR1_STOPF = 1u << 4, I2C_SR1_RXNE = 1u << 6, I2C_SR1_TXE = 1u << 7,
                   I2C_SR1_BERR = 1u << 8, I2C_SR1_ARLO = 1u << 9, I2C_SR1_AF = 1u << 10,
                   I2C_SR1_OVR = 1u << 11, I2C_SR1_PECERR = 1u << 12,
                   I2C_SR1_TIMEOUT = 1u << 14, I2C_SR1_SMBALERT = 1u << 15;
constexpr uint32_t I2C_SR2_MSL = 1u << 0, I2C_SR2_BUSY = 1u << 1, I2C_SR2_TRA = 1u << 2;
constexpr uint32_t I2C_CCR_FS = 1u << 15, I2C_CCR_DUTY = 1u << 14, I2C_CCR_CCR = 0xFFFu;
// USART
constexpr uint32_t USART_SR_PE = 1u << 0, USART_SR_FE = 1u << 1, USART_SR_NE = 1u << 2,
                   USART_SR_ORE = 1u << 3, USART_SR_IDLE = 1u << 4, USART_SR_RXNE = 1u << 5,
                   USART_SR_TC = 1u << 6, USART_SR_TXE = 1u << 7;
constexpr uint32_t USART_CR1_RE = 1u << 2, USART_CR1_TE = 1u << 3, USART_CR1_RXNEIE = 1u << 5,
                   USART_CR1_TCIE = 1u << 6, USART_CR1_TXEIE = 1u << 7, USART_CR1_PCE = 1u << 10,
                   USART_CR1_M = 1u << 12, USART_CR1_UE = 1u << 13;
constexpr uint32_t USART_CR2_STOP = 3u << 12;
// SysTick
constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0, SysTick_CTRL_TICKINT = 1u << 1,
                   SysTick_CTRL_CLKSOURCE = 1u << 2, SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD = 0x00FFFFFFu;

// Clock tree after reset and after SystemInit.
extern uint32_t SystemCoreClock;
void SystemInit();
