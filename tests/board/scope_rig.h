// The scope board without firmware, worked at its pins as the firmware would:
// the CPLD bus, the relay and amplifier lines, and TIM3's zero-offset PWM.
// Pins and registers are set through the models directly, so no time passes
// unless a test advances the clock.
#pragma once
#include <gtest/gtest.h>

#include "clocked.h"
#include "hw/cpld_map.h"
#include "hw/stm32f103_map.h"
#include "board/scope_board.h"

namespace rig {

// The CPLD's registers by name (kConfig, kControl, ...), here and in the tests.
using namespace hw::cpld;

using board::AnalogFrontEnd;
using board::Time;
using board::Wave;
constexpr Time kTick = 18;  // 10 ns

class ScopeRig : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clock_72mhz(b_);
    b_.gpiob().write(hw::gpio::CRL, 0x44444433u, 4);  // PB0 amplifier B, PB1 WR: outputs
    data_in();
    b_.gpioc().write(hw::gpio::CRL, 0x33844444u, 4);  // PC5 DONE pulled up, PC6 RS, PC7 RD
    b_.gpioc().write(hw::gpio::CRH, 0x444433BBu, 4);  // PC8/PC9 TIM3 PWM, PC10/PC11 relays
    b_.gpioc().write(hw::gpio::BSRR, 1u << 5, 4);
    b_.gpioa().write(hw::gpio::CRH, 0x44443444u, 4);  // PA11 amplifier A
    b_.afio().write(hw::afio::MAPR, 3u << 10, 4);     // TIM3 full remap
    auto& t = b_.tim3();
    t.write(hw::tim::ARR, 1024, 4);                      // ARR: a 1025-count period
    t.write(hw::tim::CCMR2, (6u << 4) | (6u << 12), 4);  // OC3M, OC4M: PWM mode 1
    t.write(hw::tim::CCER, (1u << 8) | (1u << 12), 4);   // CC3E, CC4E
    t.write(hw::tim::CR1, 1, 4);                         // CEN
  }
  void TearDown() override { EXPECT_EQ(b_.complaints().size(), expected_complaints_); }

  // ---- CPLD bus ----
  void line(board::GpioPort& p, int pin, bool high) {
    p.write(hw::gpio::BSRR, high ? (1u << pin) : (1u << (pin + 16)), 4);
  }
  void rs(bool h) { line(b_.gpioc(), 6, h); }
  void rd(bool h) { line(b_.gpioc(), 7, h); }
  void data_out() { b_.gpiob().write(hw::gpio::CRH, 0x33333333u, 4); }
  void data_in() {
    b_.gpiob().write(hw::gpio::CRH, 0x88888888u, 4);
    b_.gpiob().write(hw::gpio::BSRR, 0xFF00u, 4);
  }
  void put(uint8_t v) { b_.gpiob().write(hw::gpio::BSRR, (v << 8) | ((~v & 0xFFu) << 24), 4); }
  void strobe() {
    line(b_.gpiob(), 1, true);
    line(b_.gpiob(), 1, false);
  }
  void address(uint8_t reg) {
    data_out();
    put(reg);
    rs(true);
    strobe();
    rs(false);
  }
  void write(uint8_t reg, uint8_t v) {
    address(reg);
    put(v);
    strobe();
  }
  // The value is taken from the input register once it has settled.
  uint8_t read(uint8_t reg) {
    address(reg);
    data_in();
    rd(true);
    advance_to(now() + board::Cpld::kSettleTime);
    const auto v = static_cast<uint8_t>(b_.gpiob().read(hw::gpio::IDR, 4) >> 8);
    rd(false);
    return v;
  }
  uint8_t data() { return static_cast<uint8_t>(b_.gpiob().levels() >> 8); }

  // ---- front ends ----
  // V/div row 0-11 of a channel: relay line and select code (register 12
  // keeps bit 6 set: the converters run).
  void select_row(int ch, int row) {
    static constexpr uint8_t kCode[6] = {3, 0, 2, 1, 6, 4};
    line(b_.gpioc(), ch == 0 ? 10 : 11, row < 6);
    codes_[ch] = kCode[row % 6];
    write(kExtPin1, static_cast<uint8_t>(0x40u | codes_[0] | (codes_[1] << 3)));
  }
  void amplifiers(bool on) {
    line(b_.gpioa(), 11, on);
    line(b_.gpiob(), 0, on);
  }
  void zero_offset(int ch, uint16_t counts) {
    b_.tim3().write(ch == 0 ? hw::tim::CCR4 : hw::tim::CCR3, counts, 4);
  }
  AnalogFrontEnd& front(int ch) { return ch == 0 ? b_.front_a() : b_.front_b(); }
  // Row 3 (0.1 V/div, 4 mV a step) on both channels, zeroed, DC coupled,
  // amplifiers on, capture phase 01.
  void standard_inputs() {
    select_row(0, 3);
    select_row(1, 3);
    zero_offset(0, static_cast<uint16_t>(b_.front_a().true_zero(3)));
    zero_offset(1, static_cast<uint16_t>(b_.front_b().true_zero(3)));
    write(kExtPin0, 0x0D);
    amplifiers(true);
  }

  // ---- time ----
  Time now() const { return b_.clock().now(); }
  void advance_to(Time t) { b_.clock().advance_to(t); }
  // Runs until DONE is high, at most `limit` of virtual time.
  bool run_until_done(Time limit) {
    const Time end = now() + limit;
    while (!b_.gpioc().level(5) && now() < end)
      b_.clock().advance_to(std::min(end, b_.clock().next_event()));
    return b_.gpioc().level(5);
  }

  board::ScopeBoard b_;
  uint8_t codes_[2] = {0, 0};
  size_t expected_complaints_ = 0;
};

}  // namespace rig
