// RCC (oscillators with ready delays, PLL, clock switch, peripheral clock
// gates) and the flash interface's ACR. Reset values from the reference manual.
#pragma once
#include <cstdint>

#include "board/clock.h"
#include "board/device.h"

namespace board {

enum class Gate : uint8_t {
  None,
  Afio,
  GpioA,
  GpioB,
  GpioC,
  Adc1,
  Tim1,
  Usart1,
  Tim2,
  Tim3,
  Tim4,
  I2c1
};

class Rcc : public Device {
 public:
  static constexpr Time kHseStartup = 200 * kUnitsPerUs;
  static constexpr Time kPllLock = 50 * kUnitsPerUs;
  explicit Rcc(Board& b) : Device(b, "rcc") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  bool clock_on(Gate g) const {
    const uint64_t bit = gate_bit(g);
    return bit == 0 || (enables() & bit);
  }
  // APB2ENR in bits 0-31, APB1ENR in bits 32-63; the bus tests a page's gate
  // bit against these on every access. 0 for the blocks without a gate.
  static constexpr uint64_t gate_bit(Gate g) {
    constexpr uint8_t kBit[] = {64, 0, 2, 3, 4, 9, 11, 14, 32 + 0, 32 + 1, 32 + 2, 32 + 21};
    const uint8_t bit = kBit[static_cast<uint8_t>(g)];
    return bit == 64 ? 0 : uint64_t{1} << bit;
  }
  uint64_t enables() const { return static_cast<uint64_t>(apb1enr_) << 32 | apb2enr_; }
  uint32_t sysclk_hz() const;
  uint32_t hclk_hz() const;
  uint32_t pclk1_hz() const;
  uint32_t pclk2_hz() const;
  // Timers on APB1/APB2 run at twice the bus clock when it is divided.
  uint32_t timer_clock_hz(bool apb1) const;

 private:
  void write_cr(uint32_t value);
  void write_cfgr(uint32_t value);
  uint32_t cr_ = 0x00000083u, cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0, ahbenr_ = 0x14u,
           apb2enr_ = 0, apb1enr_ = 0, bdcr_ = 0, csr_ = 0x0C000000u;
};

class FlashInterface : public Device {
 public:
  explicit FlashInterface(Board& b) : Device(b, "flash") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  unsigned latency() const { return acr_ & 7u; }
  bool prefetch() const { return acr_ & 0x10u; }  // PRFTBE

 private:
  uint32_t acr_ = 0x30u;
};

}  // namespace board
