// The analog front end and the CPLD's register bus as the start-up leaves
// them, for fixtures that drive the acquisition without the whole start-up.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "hw/cpld_map.h"
#include "init.h"
#include "platform/periph.h"
#include "board/scope_board.h"

namespace support {

// The front-end lines (relays, amplifier enables on PC10, PC11, PA11, PB0)
// and TIM3's zero-offset PWM on its remapped pins.
inline void front_end_init() {
  GPIO_PinRemapConfig(GPIO_FullRemap_TIM3, ENABLE);
  GPIO_InitTypeDef out = {GPIO_Pin_10 | GPIO_Pin_11, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOC, &out);
  out.GPIO_Pin = GPIO_Pin_11;
  GPIO_Init(GPIOA, &out);
  out.GPIO_Pin = GPIO_Pin_0;
  GPIO_Init(GPIOB, &out);
  Timer3_init();
}

// The CPLD's three-byte settings as the model holds them: the decimation D
// (registers 0-2) and the points after the trigger (5-7).
inline uint32_t cpld_three_bytes(const board::Cpld& c, int first) {
  return c.reg(first) | c.reg(first + 1) << 8 | c.reg(first + 2) << 16;
}
inline uint32_t cpld_decimation(const board::Cpld& c) {
  return cpld_three_bytes(c, hw::cpld::kDecimation0);
}
inline uint32_t cpld_count(const board::Cpld& c) { return cpld_three_bytes(c, hw::cpld::kCount0); }

// "12=0xC0": register 12 written with 0xC0, as the write recorders list them.
inline std::string cpld_write_text(unsigned reg, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u=0x%02X", reg, value);
  return buf;
}

// The same text from the register's name: W(hw::cpld::kControl, 0x03) is "13=0x03".
inline std::string W(unsigned reg, unsigned value) { return cpld_write_text(reg, value); }

// Calls `seen` with every CPLD register write (a data cycle: WR rising with
// RS low), as cpld_write_text shows it.
inline void on_cpld_write(board::ScopeBoard& b, std::function<void(const std::string&)> seen) {
  b.gpiob().on_change(1, [&b, seen = std::move(seen)](bool high) {
    if (!high || b.gpioc().level(6)) return;
    seen(cpld_write_text(b.cpld().latched(), (b.gpiob().levels() >> 8) & 0xFFu));
  });
}

}  // namespace support
