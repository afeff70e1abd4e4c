/*
 * Models the reset and clock control registers and the flash interface's few registers. Ready bits
 * for HSE and the PLL arrive later, through events that write_cr() schedules, while write_cfgr()
 * switches the system clock at once and complains if its source is not ready. No frequency is
 * stored: each getter works from the current `cfgr_`, from the system clock through HCLK to the
 * bus and timer clocks.
 */
#include "board/rcc.h"

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

namespace {
constexpr uint32_t kHse = 8000000u, kHsi = 8000000u;
constexpr uint32_t CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17, CR_PLLON = 1u << 24,
                   CR_PLLRDY = 1u << 25;
}  // namespace

uint32_t Rcc::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::rcc::CR:
      return cr_;
    case hw::rcc::CFGR:
      return cfgr_;
    case hw::rcc::CIR:
      return cir_;
    case hw::rcc::APB2RSTR:
      return apb2rstr_;
    case hw::rcc::APB1RSTR:
      return apb1rstr_;
    case hw::rcc::AHBENR:
      return ahbenr_;
    case hw::rcc::APB2ENR:
      return apb2enr_;
    case hw::rcc::APB1ENR:
      return apb1enr_;
    case hw::rcc::BDCR:
      return bdcr_;
    case hw::rcc::CSR:
      return csr_;
    default:
      return unimplemented(offset, "read");
  }
}

void Rcc::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case hw::rcc::CR:
      write_cr(value);
      break;
    case hw::rcc::CFGR:
      write_cfgr(value);
      break;
    case hw::rcc::CIR:
      cir_ = value & 0x00001F00u;
      break;
    case hw::rcc::APB2RSTR:
      apb2rstr_ = value;
      break;
    case hw::rcc::APB1RSTR:
      apb1rstr_ = value;
      break;
    case hw::rcc::AHBENR:
      ahbenr_ = value;
      break;
    case hw::rcc::APB2ENR:
      apb2enr_ = value;
      break;
    case hw::rcc::APB1ENR:
      apb1enr_ = value;
      break;
    case hw::rcc::BDCR:
      bdcr_ = value;
      break;
    case hw::rcc::CSR:
      csr_ = value;
      break;
    default:
      unimplemented(offset, "write");
  }
}

void Rcc::write_cr(uint32_t value) {
  // SWS names the running clock: 1 is HSE, 2 the PLL, anything else is treated as HSI.
  const uint32_t sws = (cfgr_ >> 2) & 3u;
  // The running system clock cannot be stopped.
  if (sws == 2) value |= CR_PLLON;
  if (sws == 1) value |= CR_HSEON;
  const uint32_t old = cr_;
  // The ready flags and the HSI calibration byte are read-only to software, so they come from
  // `cr_` and all other bits from `value`.
  cr_ = (cr_ & (CR_HSERDY | CR_PLLRDY | 0x2u | 0xFF00u)) |
        (value & ~(CR_HSERDY | CR_PLLRDY | 0x2u | 0xFF00u));
  if ((value & CR_HSEON) && !(old & CR_HSEON)) {
    // Only a change from off to on starts the wait, so rewriting CR meanwhile schedules nothing
    // more. The event tests the on bit again because the oscillator may have been switched off
    // before it fires.
    board_.clock().schedule_in(kHseStartup, [this] {
      if (cr_ & CR_HSEON) cr_ |= CR_HSERDY;
    });
  }
  if (!(value & CR_HSEON)) cr_ &= ~CR_HSERDY;
  if ((value & CR_PLLON) && !(old & CR_PLLON)) {
    // Bit 16 is PLLSRC; when it is clear the PLL runs from HSI / 2 and HSE does not matter.
    if ((cfgr_ & (1u << 16)) && !(cr_ & CR_HSERDY))
      board_.complain(name_, "PLL switched on from HSE before HSE is ready");
    board_.clock().schedule_in(kPllLock, [this] {
      if (cr_ & CR_PLLON) cr_ |= CR_PLLRDY;
    });
  }
  if (!(value & CR_PLLON)) cr_ &= ~CR_PLLRDY;
}

void Rcc::write_cfgr(uint32_t value) {
  const uint32_t pll_bits = 0x003F0000u;  // PLLSRC, PLLXTPRE, PLLMUL
  // The XOR leaves only changed bits, so a write that alters just the prescalers or SW passes
  // while the PLL is on.
  if ((cr_ & CR_PLLON) && ((value ^ cfgr_) & pll_bits))
    board_.complain(name_, "PLL configuration changed while the PLL is on");
  const uint32_t sw = value & 3u;
  if (sw == 2 && !(cr_ & CR_PLLRDY))
    board_.complain(name_, "system clock switched to a PLL that is not locked");
  if (sw == 1 && !(cr_ & CR_HSERDY))
    board_.complain(name_, "system clock switched to HSE before it is ready");
  // Has to be stored before the next test, since hclk_hz() reads the new setting from `cfgr_`.
  cfgr_ = (value & ~0xCu) | (sw << 2);  // SWS follows SW
  if (sw == 2 && hclk_hz() > 48000000u && board_.flash().latency() < 2)
    board_.complain(name_, "72 MHz system clock with fewer than two flash wait states");
}

uint32_t Rcc::sysclk_hz() const {
  switch ((cfgr_ >> 2) & 3u) {
    case 1:
      return kHse;
    case 2: {
      // PLLMUL 7 means times 9, so 8 MHz from HSE gives 72 MHz. Codes 14 and 15 both mean times
      // 16.
      uint32_t mul = ((cfgr_ >> 18) & 0xFu) + 2u;
      if (mul > 16) mul = 16;
      const uint32_t src =
          (cfgr_ & (1u << 16)) ? ((cfgr_ & (1u << 17)) ? kHse / 2 : kHse) : kHsi / 2;
      return src * mul;
    }
    default:
      return kHsi;
  }
}

uint32_t Rcc::hclk_hz() const {
  // Codes below 8 do not divide. There is no division by 32, so the shift jumps from 4 (code 11,
  // by 16) to 6 (code 12, by 64).
  static constexpr uint8_t shift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  return sysclk_hz() >> shift[(cfgr_ >> 4) & 0xFu];
}
uint32_t Rcc::pclk1_hz() const {
  // Codes 4 to 7 divide by 2 to 16: at 72 MHz HCLK, code 4 gives 36 MHz.
  static constexpr uint8_t shift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  return hclk_hz() >> shift[(cfgr_ >> 8) & 7u];
}
uint32_t Rcc::pclk2_hz() const {
  static constexpr uint8_t shift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  return hclk_hz() >> shift[(cfgr_ >> 11) & 7u];
}
uint32_t Rcc::timer_clock_hz(bool apb1) const {
  const uint32_t pclk = apb1 ? pclk1_hz() : pclk2_hz();
  // Timers get twice the bus clock once the bus is divided: PCLK1 at 36 MHz under a 72 MHz HCLK
  // still clocks them at 72 MHz.
  return pclk == hclk_hz() ? pclk : pclk * 2u;
}

uint32_t FlashInterface::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::flash::ACR:
      // The prefetch status bit (5) is not stored but follows the enable bit (4) on each read.
      return acr_ | ((acr_ & 0x10u) ? 0x20u : 0u);
    case hw::flash::SR:
      return 0;
    case hw::flash::CR:
      return 0x80u;  // LOCK
    case hw::flash::OBR:
      return 0x03FFFFFCu;
    case hw::flash::WRPR:
      return 0xFFFFFFFFu;
    default:
      return unimplemented(offset, "read");
  }
}

void FlashInterface::write(uint32_t offset, uint32_t value, unsigned) {
  if (offset != hw::flash::ACR) {
    unimplemented(offset, "write");
    return;
  }
  acr_ = value & 0x1Fu;
}

}  // namespace board
