/*
 * Brings the clock tree up to full speed, gates peripheral clocks and reports the resulting
 * frequencies. SystemInit runs the start-up sequence and falls back to the internal oscillator
 * when the crystal or PLL fails. RCC_GetClocksFreq works the rates out from the registers rather
 * than from SystemCoreClock, so its figures also hold after such a fallback.
 */
#include "platform/periph.h"

uint32_t SystemCoreClock = 8000000u;

namespace {
constexpr uint32_t kHse = 8000000u, kHsi = 8000000u;
// Bounded waits: a clock that never becomes ready leaves the chip on HSI.
constexpr uint32_t kReadyTries = 0x5000u;

// Polls until the masked bits equal want, so it can wait for a field value or for zero as well as
// for a ready bit. Gives up with false after 0x5000 reads.
bool wait_for(Reg32& reg, uint32_t mask, uint32_t want) {
  for (uint32_t i = 0; i < kReadyTries; ++i)
    if ((reg & mask) == want) return true;
  return false;
}
}  // namespace

// 72 MHz from the 8 MHz crystal: PLL x9, AHB /1, APB2 /1, APB1 /2, flash two
// wait states with prefetch. Starts from the reset clock tree first, since the
// PLL may only be reconfigured while it is off.
void SystemInit() {
  // The internal oscillator must be on before the next write selects it as the system clock.
  RCC->CR = RCC->CR | RCC_CR_HSION;
  RCC->CFGR = RCC->CFGR & ~(RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 |
                            RCC_CFGR_ADCPRE);
  wait_for(RCC->CFGR, RCC_CFGR_SWS, 0);
  RCC->CR = RCC->CR & ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  // The bypass bit can only be changed with the crystal oscillator off, hence a second write after
  // HSEON is cleared.
  RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
  RCC->CFGR = RCC->CFGR & ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL);
  RCC->CIR = 0x009F0000u;

  RCC->CR = RCC->CR | RCC_CR_HSEON;
  if (!wait_for(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY)) {
    SystemCoreClock = kHsi;
    return;
  }
  // The wait states must be in place before the switch to 72 MHz, or flash fetches would outrun
  // the memory. APB1 is halved early too, as its limit is 36 MHz.
  FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_2;
  RCC->CFGR = RCC->CFGR | RCC_CFGR_PPRE1_DIV2;
  RCC->CFGR = RCC->CFGR | RCC_CFGR_PLLSRC | RCC_CFGR_PLLMULL9;
  RCC->CR = RCC->CR | RCC_CR_PLLON;
  // On this exit the APB1 divider is already set, so PCLK1 is 4 MHz while the core runs at 8 MHz.
  if (!wait_for(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY)) {
    SystemCoreClock = kHsi;
    return;
  }
  RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | RCC_CFGR_SW_PLL;
  wait_for(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SWS_PLL);
  SystemCoreClock = 72000000u;
}

// periph may combine several bits. A peripheral ignores register writes while its clock is off, so
// this comes before its init call.
void RCC_APB2PeriphClockCmd(uint32_t periph, FunctionalState state) {
  if (state != DISABLE)
    RCC->APB2ENR = RCC->APB2ENR | periph;
  else
    RCC->APB2ENR = RCC->APB2ENR & ~periph;
}

void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state) {
  if (state != DISABLE)
    RCC->APB1ENR = RCC->APB1ENR | periph;
  else
    RCC->APB1ENR = RCC->APB1ENR & ~periph;
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks) {
  const uint32_t cfgr = RCC->CFGR;
  uint32_t sysclk = kHsi;
  // SWS tells which clock is really in use, whereas SW only holds the request.
  switch ((cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) {
    case 1:
      sysclk = kHse;
      break;
    case 2: {
      // The field is the factor minus two: 7 means x9, so 8 MHz gives 72 MHz. Fields 14 and 15
      // both mean x16, hence the cap.
      uint32_t mul = ((cfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2;
      if (mul > 16) mul = 16;
      uint32_t src = (cfgr & RCC_CFGR_PLLSRC) ? ((cfgr & RCC_CFGR_PLLXTPRE) ? kHse / 2 : kHse)
                                               : kHsi / 2;
      sysclk = src * mul;
      break;
    }
    default:
      break;
  }
  // The AHB and APB tables hold shifts, the ADC one true divisors. AHB skips /32, so field 12 is a
  // shift of 6, or /64. At 72 MHz, APB field 4 gives 36 MHz.
  static constexpr uint8_t ahb_shift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  static constexpr uint8_t apb_shift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  static constexpr uint8_t adc_div[4] = {2, 4, 6, 8};
  const uint32_t hclk = sysclk >> ahb_shift[(cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
  const uint32_t pclk2 = hclk >> apb_shift[(cfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos];
  clocks->SYSCLK_Frequency = sysclk;
  clocks->HCLK_Frequency = hclk;
  clocks->PCLK1_Frequency = hclk >> apb_shift[(cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos];
  clocks->PCLK2_Frequency = pclk2;
  clocks->ADCCLK_Frequency = pclk2 / adc_div[(cfgr & RCC_CFGR_ADCPRE) >> RCC_CFGR_ADCPRE_Pos];
}
