// Register blocks of the STM32F103 (medium density) that the firmware uses,
// laid out as in the reference manual (RM0008). All registers are declared as
// words; the manual allows word access to the 16-bit peripheral registers.
// Bit fields follow one convention: NAME_Pos is the position, NAME the mask
// shifted into place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hw/stm32f103_map.h"
#include "platform_backend/reg.h"

using platform::Reg32;
using platform::Reg8;

// ---- one-byte status enumerations shared by the whole firmware ----
enum Boolean : uint8_t { FALSE = 0, TRUE = 1 };
// The fixed uint8_t base makes a cast keep only the low byte: I2C_SR1_BERR is 1 << 8 = 0x100,
// which casts to 0 and reads as RESET. A masked register value therefore has to be compared with 0
// first, and SET or RESET picked from that result.
enum FlagStatus : uint8_t { RESET = 0, SET = 1 };
using ITStatus = FlagStatus;
enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };
// Failure is the zero value here, so `if (status)` is true on success, the reverse of the common
// "0 means no error".
enum ErrorStatus : uint8_t { ERROR = 0, SUCCESS = 1 };

// ---- memory map ----
using hw::TIM2_BASE;
using hw::TIM3_BASE;
using hw::TIM4_BASE;
using hw::I2C1_BASE;
using hw::AFIO_BASE;
using hw::GPIOA_BASE;
using hw::GPIOB_BASE;
using hw::GPIOC_BASE;
using hw::ADC1_BASE;
using hw::TIM1_BASE;
using hw::USART1_BASE;
using hw::RCC_BASE;
using hw::FLASH_R_BASE;
using hw::SysTick_BASE;
using hw::NVIC_BASE;
using hw::SCB_BASE;

// ---- register blocks ----
struct GPIO_TypeDef {
  // BSRR and BRR act only on the bits written as 1, so a single store changes chosen pins. `ODR |=
  // v` is a read followed by a write through the proxy, and an interrupt that changes another pin
  // in between would have its change undone.
  Reg32 CRL, CRH, IDR, ODR, BSRR, BRR, LCKR;
};
// A proxy has no address field and derives the chip address from its own position, so a member out
// of place would silently reach a different register. These checks stop the build instead. Each
// Reg32 takes 4 bytes: IDR, the third member, must sit at 2 * 4 = 8.
static_assert(offsetof(GPIO_TypeDef, CRL) == hw::gpio::CRL);
static_assert(offsetof(GPIO_TypeDef, CRH) == hw::gpio::CRH);
static_assert(offsetof(GPIO_TypeDef, IDR) == hw::gpio::IDR);
static_assert(offsetof(GPIO_TypeDef, ODR) == hw::gpio::ODR);
static_assert(offsetof(GPIO_TypeDef, BSRR) == hw::gpio::BSRR);
static_assert(offsetof(GPIO_TypeDef, BRR) == hw::gpio::BRR);
static_assert(offsetof(GPIO_TypeDef, LCKR) == hw::gpio::LCKR);

struct AFIO_TypeDef {
  Reg32 EVCR, MAPR, EXTICR[4], RESERVED0, MAPR2;
};
static_assert(offsetof(AFIO_TypeDef, EVCR) == hw::afio::EVCR);
static_assert(offsetof(AFIO_TypeDef, MAPR) == hw::afio::MAPR);
static_assert(offsetof(AFIO_TypeDef, EXTICR) == hw::afio::EXTICR1);
// The map numbers these registers from 1 and the array from 0, so element 1 is EXTICR2.
static_assert(offsetof(AFIO_TypeDef, EXTICR) + 1 * 4 == hw::afio::EXTICR2);
static_assert(offsetof(AFIO_TypeDef, EXTICR) + 2 * 4 == hw::afio::EXTICR3);
static_assert(offsetof(AFIO_TypeDef, EXTICR) + 3 * 4 == hw::afio::EXTICR4);
static_assert(offsetof(AFIO_TypeDef, MAPR2) == hw::afio::MAPR2);

struct RCC_TypeDef {
  // The APB2 register comes before its APB1 counterpart in both the reset and the enable pair.
  Reg32 CR, CFGR, CIR, APB2RSTR, APB1RSTR, AHBENR, APB2ENR, APB1ENR, BDCR, CSR;
};
static_assert(offsetof(RCC_TypeDef, CR) == hw::rcc::CR);
static_assert(offsetof(RCC_TypeDef, CFGR) == hw::rcc::CFGR);
static_assert(offsetof(RCC_TypeDef, CIR) == hw::rcc::CIR);
static_assert(offsetof(RCC_TypeDef, APB2RSTR) == hw::rcc::APB2RSTR);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == hw::rcc::APB1RSTR);
static_assert(offsetof(RCC_TypeDef, AHBENR) == hw::rcc::AHBENR);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == hw::rcc::APB2ENR);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == hw::rcc::APB1ENR);
static_assert(offsetof(RCC_TypeDef, BDCR) == hw::rcc::BDCR);
static_assert(offsetof(RCC_TypeDef, CSR) == hw::rcc::CSR);

struct FLASH_TypeDef {
  // RESERVED fills the gap at 0x18; without it OBR and WRPR would each sit one word too low.
  Reg32 ACR, KEYR, OPTKEYR, SR, CR, AR, RESERVED, OBR, WRPR;
};
static_assert(offsetof(FLASH_TypeDef, ACR) == hw::flash::ACR);
static_assert(offsetof(FLASH_TypeDef, KEYR) == hw::flash::KEYR);
static_assert(offsetof(FLASH_TypeDef, OPTKEYR) == hw::flash::OPTKEYR);
static_assert(offsetof(FLASH_TypeDef, SR) == hw::flash::SR);
static_assert(offsetof(FLASH_TypeDef, CR) == hw::flash::CR);
static_assert(offsetof(FLASH_TypeDef, AR) == hw::flash::AR);
static_assert(offsetof(FLASH_TypeDef, OBR) == hw::flash::OBR);
static_assert(offsetof(FLASH_TypeDef, WRPR) == hw::flash::WRPR);

struct TIM_TypeDef {
  // One layout serves TIM1 to TIM4, but RCR and BDTR exist only in the advanced timer TIM1; on the
  // others those offsets are reserved.
  Reg32 CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR, CCR1, CCR2, CCR3,
      CCR4, BDTR, DCR, DMAR;
};
static_assert(offsetof(TIM_TypeDef, CR1) == hw::tim::CR1);
static_assert(offsetof(TIM_TypeDef, CR2) == hw::tim::CR2);
static_assert(offsetof(TIM_TypeDef, SMCR) == hw::tim::SMCR);
static_assert(offsetof(TIM_TypeDef, DIER) == hw::tim::DIER);
static_assert(offsetof(TIM_TypeDef, SR) == hw::tim::SR);
static_assert(offsetof(TIM_TypeDef, EGR) == hw::tim::EGR);
static_assert(offsetof(TIM_TypeDef, CCMR1) == hw::tim::CCMR1);
static_assert(offsetof(TIM_TypeDef, CCMR2) == hw::tim::CCMR2);
static_assert(offsetof(TIM_TypeDef, CCER) == hw::tim::CCER);
static_assert(offsetof(TIM_TypeDef, CNT) == hw::tim::CNT);
static_assert(offsetof(TIM_TypeDef, PSC) == hw::tim::PSC);
static_assert(offsetof(TIM_TypeDef, ARR) == hw::tim::ARR);
static_assert(offsetof(TIM_TypeDef, RCR) == hw::tim::RCR);
static_assert(offsetof(TIM_TypeDef, CCR1) == hw::tim::CCR1);
static_assert(offsetof(TIM_TypeDef, CCR2) == hw::tim::CCR2);
static_assert(offsetof(TIM_TypeDef, CCR3) == hw::tim::CCR3);
static_assert(offsetof(TIM_TypeDef, CCR4) == hw::tim::CCR4);
static_assert(offsetof(TIM_TypeDef, BDTR) == hw::tim::BDTR);
static_assert(offsetof(TIM_TypeDef, DCR) == hw::tim::DCR);
static_assert(offsetof(TIM_TypeDef, DMAR) == hw::tim::DMAR);

struct ADC_TypeDef {
  // The numbering runs backwards: SMPR2 holds the sample times of channels 0 to 9 and SMPR1 those
  // from 10 up, while SQR3 holds the first conversions of the sequence and SQR1 the last ones plus
  // the length.
  Reg32 SR, CR1, CR2, SMPR1, SMPR2, JOFR1, JOFR2, JOFR3, JOFR4, HTR, LTR, SQR1, SQR2, SQR3, JSQR,
      JDR1, JDR2, JDR3, JDR4, DR;
};
static_assert(offsetof(ADC_TypeDef, SR) == hw::adc::SR);
static_assert(offsetof(ADC_TypeDef, CR1) == hw::adc::CR1);
static_assert(offsetof(ADC_TypeDef, CR2) == hw::adc::CR2);
static_assert(offsetof(ADC_TypeDef, SMPR1) == hw::adc::SMPR1);
static_assert(offsetof(ADC_TypeDef, SMPR2) == hw::adc::SMPR2);
static_assert(offsetof(ADC_TypeDef, JOFR1) == hw::adc::JOFR1);
static_assert(offsetof(ADC_TypeDef, JOFR2) == hw::adc::JOFR2);
static_assert(offsetof(ADC_TypeDef, JOFR3) == hw::adc::JOFR3);
static_assert(offsetof(ADC_TypeDef, JOFR4) == hw::adc::JOFR4);
static_assert(offsetof(ADC_TypeDef, HTR) == hw::adc::HTR);
static_assert(offsetof(ADC_TypeDef, LTR) == hw::adc::LTR);
static_assert(offsetof(ADC_TypeDef, SQR1) == hw::adc::SQR1);
static_assert(offsetof(ADC_TypeDef, SQR2) == hw::adc::SQR2);
static_assert(offsetof(ADC_TypeDef, SQR3) == hw::adc::SQR3);
static_assert(offsetof(ADC_TypeDef, JSQR) == hw::adc::JSQR);
static_assert(offsetof(ADC_TypeDef, JDR1) == hw::adc::JDR1);
static_assert(offsetof(ADC_TypeDef, JDR2) == hw::adc::JDR2);
static_assert(offsetof(ADC_TypeDef, JDR3) == hw::adc::JDR3);
static_assert(offsetof(ADC_TypeDef, JDR4) == hw::adc::JDR4);
static_assert(offsetof(ADC_TypeDef, DR) == hw::adc::DR);

struct I2C_TypeDef {
  // Reads have side effects in this block: reading SR1 and then SR2 clears ADDR, and reading DR
  // clears RXNE. Each use of a member in an expression is one bus read, so the number and order of
  // uses matter.
  Reg32 CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE;
};
static_assert(offsetof(I2C_TypeDef, CR1) == hw::i2c::CR1);
static_assert(offsetof(I2C_TypeDef, CR2) == hw::i2c::CR2);
static_assert(offsetof(I2C_TypeDef, OAR1) == hw::i2c::OAR1);
static_assert(offsetof(I2C_TypeDef, OAR2) == hw::i2c::OAR2);
static_assert(offsetof(I2C_TypeDef, DR) == hw::i2c::DR);
static_assert(offsetof(I2C_TypeDef, SR1) == hw::i2c::SR1);
static_assert(offsetof(I2C_TypeDef, SR2) == hw::i2c::SR2);
static_assert(offsetof(I2C_TypeDef, CCR) == hw::i2c::CCR);
static_assert(offsetof(I2C_TypeDef, TRISE) == hw::i2c::TRISE);

struct USART_TypeDef {
  // DR is two registers at one address: a read takes the received byte and a write queues one to
  // send. A compound assignment such as `DR |= v` would do both.
  Reg32 SR, DR, BRR, CR1, CR2, CR3, GTPR;
};
static_assert(offsetof(USART_TypeDef, SR) == hw::usart::SR);
static_assert(offsetof(USART_TypeDef, DR) == hw::usart::DR);
static_assert(offsetof(USART_TypeDef, BRR) == hw::usart::BRR);
static_assert(offsetof(USART_TypeDef, CR1) == hw::usart::CR1);
static_assert(offsetof(USART_TypeDef, CR2) == hw::usart::CR2);
static_assert(offsetof(USART_TypeDef, CR3) == hw::usart::CR3);
static_assert(offsetof(USART_TypeDef, GTPR) == hw::usart::GTPR);

struct SysTick_Type {
  // Reading CTRL clears COUNTFLAG, so `CTRL |= v` also discards a pending flag. Writing VAL,
  // whatever the value, sets the counter to zero.
  Reg32 CTRL, LOAD, VAL, CALIB;
};
static_assert(offsetof(SysTick_Type, CTRL) == hw::systick::CTRL);
static_assert(offsetof(SysTick_Type, LOAD) == hw::systick::LOAD);
static_assert(offsetof(SysTick_Type, VAL) == hw::systick::VAL);
static_assert(offsetof(SysTick_Type, CALIB) == hw::systick::CALIB);

struct NVIC_Type {
  // One bit per interrupt: number n is bit n % 32 of word n / 32, so 37 is bit 5 of ISER[1].
  // Writing 0 bits has no effect, so a plain store of the one bit is enough.
  Reg32 ISER[8];
  // Eight words end at 0x20 and 24 reserved ones bring the next bank to 0x80; the same step
  // repeats up to IABR.
  Reg32 RESERVED0[24];
  // ICER reads back the enabled interrupts and disables each one written as 1. `ICER[i] |= bit`
  // would therefore disable every enabled interrupt of that word; use a plain assignment.
  Reg32 ICER[8];
  Reg32 RESERVED1[24];
  Reg32 ISPR[8];
  Reg32 RESERVED2[24];
  Reg32 ICPR[8];
  Reg32 RESERVED3[24];
  Reg32 IABR[8];
  // IABR ends at 0x220, and 56 words (0xE0 bytes) lead to IP at 0x300.
  Reg32 RESERVED4[56];
  // One byte per interrupt, of which this chip implements only bits 7 to 4: priority 2 is stored
  // as 2 << 4 = 0x20. Lower numbers are more urgent.
  Reg8 IP[240];
};
static_assert(offsetof(NVIC_Type, ISER) == hw::nvic::ISER);
static_assert(offsetof(NVIC_Type, ICER) == hw::nvic::ICER);
static_assert(offsetof(NVIC_Type, ISPR) == hw::nvic::ISPR);
static_assert(offsetof(NVIC_Type, ICPR) == hw::nvic::ICPR);
static_assert(offsetof(NVIC_Type, IABR) == hw::nvic::IABR);
static_assert(offsetof(NVIC_Type, IP) == hw::nvic::IP);

struct SCB_Type {
  Reg32 CPUID, ICSR, VTOR, AIRCR, SCR, CCR;
  // Indexed by exception number minus 4, since the first exceptions have fixed priorities:
  // SysTick, exception 15, is SHP[11]. The 12 bytes fill three whole words, so SHCSR follows
  // without padding.
  Reg8 SHP[12];
  Reg32 SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
};
static_assert(offsetof(SCB_Type, CPUID) == hw::scb::CPUID);
static_assert(offsetof(SCB_Type, ICSR) == hw::scb::ICSR);
static_assert(offsetof(SCB_Type, VTOR) == hw::scb::VTOR);
static_assert(offsetof(SCB_Type, AIRCR) == hw::scb::AIRCR);
static_assert(offsetof(SCB_Type, SCR) == hw::scb::SCR && offsetof(SCB_Type, CCR) == hw::scb::CCR);
static_assert(offsetof(SCB_Type, SHP) == hw::scb::SHP);
static_assert(offsetof(SCB_Type, SHCSR) == hw::scb::SHCSR);
static_assert(offsetof(SCB_Type, CFSR) == hw::scb::CFSR);
static_assert(offsetof(SCB_Type, HFSR) == hw::scb::HFSR);
static_assert(offsetof(SCB_Type, DFSR) == hw::scb::DFSR);
static_assert(offsetof(SCB_Type, MMFAR) == hw::scb::MMFAR);
static_assert(offsetof(SCB_Type, BFAR) == hw::scb::BFAR);
static_assert(offsetof(SCB_Type, AFSR) == hw::scb::AFSR);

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
using hw::IRQn_Type;
using enum hw::IRQn_Type;
using hw::kDeviceIrqCount;

// ---- bit fields ----
// RCC
constexpr uint32_t RCC_CR_HSION = 1u << 0, RCC_CR_HSIRDY = 1u << 1, RCC_CR_HSEON = 1u << 16,
                   RCC_CR_HSERDY = 1u << 17, RCC_CR_HSEBYP = 1u << 18, RCC_CR_CSSON = 1u << 19,
                   RCC_CR_PLLON = 1u << 24, RCC_CR_PLLRDY = 1u << 25;
// SW requests a clock source, while SWS reports the one in use. The PLL has to be ready and the
// flash wait states set before SW selects it.
constexpr uint32_t RCC_CFGR_SW_Pos = 0, RCC_CFGR_SW = 3u << 0, RCC_CFGR_SW_PLL = 2u << 0;
// Already shifted, so compare it with the masked register: (CFGR & RCC_CFGR_SWS) ==
// RCC_CFGR_SWS_PLL, that is 2 << 2 = 8.
constexpr uint32_t RCC_CFGR_SWS_Pos = 2, RCC_CFGR_SWS = 3u << 2, RCC_CFGR_SWS_PLL = 2u << 2;
constexpr uint32_t RCC_CFGR_HPRE_Pos = 4, RCC_CFGR_HPRE = 0xFu << 4;
// The top bit of the field turns division on, so 4 means divide by 2 and 0 means undivided. APB1
// may run at 36 MHz at most, which a 72 MHz core clock reaches with this divider.
constexpr uint32_t RCC_CFGR_PPRE1_Pos = 8, RCC_CFGR_PPRE1 = 7u << 8, RCC_CFGR_PPRE1_DIV2 = 4u << 8;
constexpr uint32_t RCC_CFGR_PPRE2_Pos = 11, RCC_CFGR_PPRE2 = 7u << 11;
constexpr uint32_t RCC_CFGR_ADCPRE_Pos = 14, RCC_CFGR_ADCPRE = 3u << 14;
constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16, RCC_CFGR_PLLXTPRE = 1u << 17;
// The field holds the factor minus 2, hence 7 for times 9.
constexpr uint32_t RCC_CFGR_PLLMULL_Pos = 18, RCC_CFGR_PLLMULL = 0xFu << 18,
                   RCC_CFGR_PLLMULL9 = 7u << 18;
// A peripheral ignores register writes until its clock is on, so its enable bit has to be set
// before it is configured.
constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0, RCC_APB2ENR_IOPAEN = 1u << 2,
                   RCC_APB2ENR_IOPBEN = 1u << 3, RCC_APB2ENR_IOPCEN = 1u << 4,
                   RCC_APB2ENR_ADC1EN = 1u << 9, RCC_APB2ENR_TIM1EN = 1u << 11,
                   RCC_APB2ENR_USART1EN = 1u << 14;
// These belong to APB1ENR only. The bit numbers overlap those of APB2ENR: TIM2EN and AFIOEN are
// both bit 0, so using the wrong register compiles and switches on another peripheral.
constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0, RCC_APB1ENR_TIM3EN = 1u << 1,
                   RCC_APB1ENR_TIM4EN = 1u << 2, RCC_APB1ENR_I2C1EN = 1u << 21;
// FLASH
constexpr uint32_t FLASH_ACR_LATENCY = 7u << 0, FLASH_ACR_LATENCY_2 = 2u << 0,
                   FLASH_ACR_PRFTBE = 1u << 4, FLASH_ACR_PRFTBS = 1u << 5;
// AFIO
constexpr uint32_t AFIO_MAPR_SWJ_CFG_Pos = 24, AFIO_MAPR_SWJ_CFG = 7u << 24,
                   AFIO_MAPR_SWJ_CFG_JTAGDISABLE = 2u << 24;
// Full remap sets both bits of the field, so it equals the mask. SWJ_CFG in the same register is
// write-only on the chip, so a read-modify-write of MAPR has to supply the SWJ value again.
constexpr uint32_t AFIO_MAPR_TIM3_REMAP_Pos = 10, AFIO_MAPR_TIM3_REMAP = 3u << 10,
                   AFIO_MAPR_TIM3_REMAP_FULLREMAP = 3u << 10;
// TIM
constexpr uint32_t TIM_CR1_CEN = 1u << 0, TIM_CR1_UDIS = 1u << 1, TIM_CR1_URS = 1u << 2,
                   TIM_CR1_OPM = 1u << 3, TIM_CR1_DIR = 1u << 4, TIM_CR1_CMS = 3u << 5,
                   TIM_CR1_ARPE = 1u << 7, TIM_CR1_CKD = 3u << 8;
constexpr uint32_t TIM_CR2_OIS1 = 1u << 8;
constexpr uint32_t TIM_DIER_UIE = 1u << 0, TIM_DIER_CC1IE = 1u << 1;
// The chip clears these flags when 0 is written and ignores a 1. Storing ~TIM_SR_UIF clears just
// that flag, whereas `SR &= ~TIM_SR_UIF` could lose one that was set between its read and its
// write.
constexpr uint32_t TIM_SR_UIF = 1u << 0, TIM_SR_CC1IF = 1u << 1, TIM_SR_CC2IF = 1u << 2,
                   TIM_SR_CC3IF = 1u << 3, TIM_SR_CC4IF = 1u << 4;
// Forces an update, which loads the buffered prescaler at once instead of at the next overflow. It
// also sets UIF unless URS or UDIS is set in CR1.
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_CCMR1_OC1M_Pos = 4, TIM_CCMR1_OC1M = 7u << 4, TIM_CCMR1_OC1PE = 1u << 3;
constexpr uint32_t TIM_CCMR2_OC3M_Pos = 4, TIM_CCMR2_OC3M = 7u << 4, TIM_CCMR2_OC3PE = 1u << 3;
// Channel 4 uses the upper byte of CCMR2, so its positions are those of channel 3 plus 8.
constexpr uint32_t TIM_CCMR2_OC4M_Pos = 12, TIM_CCMR2_OC4M = 7u << 12, TIM_CCMR2_OC4PE = 1u << 11;
// Not shifted into place, unlike the masks: for channel 4 it is 6 << TIM_CCMR2_OC4M_Pos = 0x6000.
constexpr uint32_t TIM_OCMode_PWM1_Bits = 6u;  // OCxM = 110
// Four bits per channel: the enable bit of channel n is 4 * (n - 1), so channel 3 starts at bit 8
// and channel 4 at bit 12.
constexpr uint32_t TIM_CCER_CC1E = 1u << 0, TIM_CCER_CC1P = 1u << 1, TIM_CCER_CC3E = 1u << 8,
                   TIM_CCER_CC3P = 1u << 9, TIM_CCER_CC4E = 1u << 12, TIM_CCER_CC4P = 1u << 13;
// TIM1 drives its outputs only while this is set, even with the CCxE bits on.
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;
// ADC
constexpr uint32_t ADC_SR_AWD = 1u << 0, ADC_SR_EOC = 1u << 1, ADC_SR_JEOC = 1u << 2,
                   ADC_SR_JSTRT = 1u << 3, ADC_SR_STRT = 1u << 4;
constexpr uint32_t ADC_CR1_EOCIE = 1u << 5, ADC_CR1_SCAN = 1u << 8, ADC_CR1_DUALMOD = 0xFu << 16;
// Setting ADON first wakes the converter; writing it again with no other bit changed starts a
// conversion. SWSTART works only with EXTTRIG set and EXTSEL at 7, the software trigger.
constexpr uint32_t ADC_CR2_ADON = 1u << 0, ADC_CR2_CONT = 1u << 1, ADC_CR2_CAL = 1u << 2,
                   ADC_CR2_RSTCAL = 1u << 3, ADC_CR2_ALIGN = 1u << 11,
                   ADC_CR2_EXTSEL_Pos = 17, ADC_CR2_EXTSEL = 7u << 17,
                   ADC_CR2_EXTTRIG = 1u << 20, ADC_CR2_SWSTART = 1u << 22;
// Holds the number of conversions minus one: four conversions are 3 << 20.
constexpr uint32_t ADC_SQR1_L_Pos = 20, ADC_SQR1_L = 0xFu << 20;
// I2C
constexpr uint32_t I2C_CR1_PE = 1u << 0, I2C_CR1_START = 1u << 8, I2C_CR1_STOP = 1u << 9,
                   I2C_CR1_ACK = 1u << 10, I2C_CR1_POS = 1u << 11, I2C_CR1_SWRST = 1u << 15;
// FREQ is the APB1 clock in MHz, for example 36. ITBUFEN has an effect only together with ITEVTEN.
constexpr uint32_t I2C_CR2_FREQ = 0x3Fu << 0, I2C_CR2_ITERREN = 1u << 8,
                   I2C_CR2_ITEVTEN = 1u << 9, I2C_CR2_ITBUFEN = 1u << 10;
constexpr uint32_t I2C_SR1_SB = 1u << 0, I2C_SR1_ADDR = 1u << 1, I2C_SR1_BTF = 1u << 2,
                   I2C_SR1_STOPF = 1u << 4, I2C_SR1_RXNE = 1u << 6, I2C_SR1_TXE = 1u << 7,
                   I2C_SR1_BERR = 1u << 8, I2C_SR1_ARLO = 1u << 9, I2C_SR1_AF = 1u << 10,
                   I2C_SR1_OVR = 1u << 11, I2C_SR1_PECERR = 1u << 12,
                   I2C_SR1_TIMEOUT = 1u << 14, I2C_SR1_SMBALERT = 1u << 15;
constexpr uint32_t I2C_SR2_MSL = 1u << 0, I2C_SR2_BUSY = 1u << 1, I2C_SR2_TRA = 1u << 2;
// In standard mode the divider is the APB1 clock over twice the bus speed: 36 MHz / (2 * 100 kHz)
// = 180.
constexpr uint32_t I2C_CCR_FS = 1u << 15, I2C_CCR_DUTY = 1u << 14, I2C_CCR_CCR = 0xFFFu;
// USART
constexpr uint32_t USART_SR_PE = 1u << 0, USART_SR_FE = 1u << 1, USART_SR_NE = 1u << 2,
                   USART_SR_ORE = 1u << 3, USART_SR_IDLE = 1u << 4, USART_SR_RXNE = 1u << 5,
                   USART_SR_TC = 1u << 6, USART_SR_TXE = 1u << 7;
// The RXNE, TC and TXE enables have the same bit numbers (5, 6, 7) as their flags in SR. TXEIE
// left on with nothing to send interrupts continuously, because TXE stays set while DR is empty.
// With PCE the parity bit takes the place of the top data bit, so eight data bits plus parity need
// M.
constexpr uint32_t USART_CR1_RE = 1u << 2, USART_CR1_TE = 1u << 3, USART_CR1_RXNEIE = 1u << 5,
                   USART_CR1_TCIE = 1u << 6, USART_CR1_TXEIE = 1u << 7, USART_CR1_PCE = 1u << 10,
                   USART_CR1_M = 1u << 12, USART_CR1_UE = 1u << 13;
constexpr uint32_t USART_CR2_STOP = 3u << 12;
// SysTick
constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0, SysTick_CTRL_TICKINT = 1u << 1,
                   SysTick_CTRL_CLKSOURCE = 1u << 2, SysTick_CTRL_COUNTFLAG = 1u << 16;
// The counter has 24 bits and a period lasts LOAD + 1 clocks: 1 ms at 72 MHz is 72000 - 1 = 71999,
// and the longest period at that clock is about 233 ms.
constexpr uint32_t SysTick_LOAD_RELOAD = 0x00FFFFFFu;

// Clock tree after reset and after SystemInit.
extern uint32_t SystemCoreClock;
void SystemInit();
