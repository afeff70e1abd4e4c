/*
 * Checks the simulated ADC through its registers, as firmware would use it, on a whole board
 * clocked at 72 MHz. The tests write registers, move the virtual clock to one unit before a
 * deadline and then onto it, and check that flags change exactly there. The fixture also counts
 * the board's complaints, so a test that provokes one has to announce it.
 */
#include "board/adc.h"

#include "clocked.h"
#include "board/scope_board.h"
#include "hw/stm32f103_map.h"

namespace {

using board::Time;

constexpr uint32_t SR = 0x00, CR1 = 0x04, CR2 = 0x08, SMPR1 = 0x0C, HTR = 0x24, LTR = 0x28,
                   SQR3 = 0x34, DR = 0x4C;
constexpr uint32_t EOC = 0x02, ADON = 0x01, CAL = 0x04, RSTCAL = 0x08, EXTTRIG = 1u << 20,
                   EOCIE = 0x20;
// The ADC clock at PCLK2 / 2 = 36 MHz: 50 units a cycle.
constexpr Time kAdcCycle = 50;

class AdcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clock_72mhz(b_);
    // CRL has four bits a pin, so the 0 as fourth digit from the right is pin 3.
    b_.gpioc().write(hw::gpio::CRL, 0x44440444u, 4);  // PC3 analog input
  }
  // An exact match: an unexpected complaint fails the test, and so does an expected one that never
  // came.
  void TearDown() override { EXPECT_EQ(b_.complaints().size(), expected_complaints_); }
  uint32_t rd(uint32_t off) { return adc_.read(off, 4); }
  void wr(uint32_t off, uint32_t v) { adc_.write(off, v, 4); }
  Time now() const { return b_.clock().now(); }
  board::ScopeBoard b_;
  // Bound during construction, so it must stay declared after b_.
  board::Adc& adc_ = b_.adc1();
  size_t expected_complaints_ = 0;
};

TEST_F(AdcTest, ResetValues) {
  // HTR is left out because its reset value is not zero.
  for (uint32_t off : {SR, CR1, CR2, SMPR1, LTR, SQR3, DR}) EXPECT_EQ(rd(off), 0u) << off;
  EXPECT_EQ(rd(HTR), 0x0FFFu);
}

TEST_F(AdcTest, CalibrationBitsClearOnlyAfterTheirDelays) {
  wr(CR2, ADON);
  b_.clock().advance(2 * kAdcCycle);
  wr(CR2, ADON | RSTCAL);
  const Time t0 = now();
  // 8 cycles are 400 units, so the bit is checked at 399 and again at 400.
  b_.clock().advance_to(t0 + 8 * kAdcCycle - 1);
  EXPECT_EQ(rd(CR2) & RSTCAL, RSTCAL);
  wr(CR2, ADON);  // software cannot clear it
  EXPECT_EQ(rd(CR2) & RSTCAL, RSTCAL);
  b_.clock().advance_to(t0 + 8 * kAdcCycle);
  EXPECT_EQ(rd(CR2) & RSTCAL, 0u);

  wr(CR2, ADON | CAL);
  const Time t1 = now();
  // The same pair of checks for calibration: 83 cycles are 4150 units.
  b_.clock().advance_to(t1 + 83 * kAdcCycle - 1);
  EXPECT_EQ(rd(CR2) & CAL, CAL);
  EXPECT_FALSE(adc_.calibrated());
  b_.clock().advance_to(t1 + 83 * kAdcCycle);
  EXPECT_EQ(rd(CR2) & CAL, 0u);
  EXPECT_TRUE(adc_.calibrated());
}

TEST_F(AdcTest, CalibrationWithTheConverterOffNeverEnds) {
  wr(CR2, CAL);
  b_.clock().advance(board::ms(1));
  EXPECT_EQ(rd(CR2) & CAL, CAL);
  // The board is expected to object once to this misuse, and TearDown() checks that it did.
  expected_complaints_ = 1;
}

// The battery set-up of the firmware: channel 13 at 239.5 cycles, triggered by
// TIM1 CC1; TIM1 at 2 kHz, 2001 counts a period, compare at 500.
TEST_F(AdcTest, Tim1CompareEventsStartBatteryConversions) {
  // SMPR1 has three bits a channel starting at channel 10, so channel 13 sits at bit 9.
  wr(SMPR1, 7u << 9);
  wr(SQR3, 13);
  wr(CR1, EOCIE);
  wr(CR2, EXTTRIG);
  // Turning ADON on from 0 only wakes the converter. The first conversion waits for the timer.
  wr(CR2, EXTTRIG | ADON);
  ASSERT_TRUE(b_.battery().set_reading(1800));

  board::Timer& t = b_.tim1();
  // Divides by 36000: 72 MHz becomes 2 kHz, and a count lasts 900,000 units. 500 counts are thus
  // 450,000,000.
  t.write(hw::tim::PSC, 35999, 4);     // PSC
  t.write(hw::tim::ARR, 2000, 4);      // ARR
  t.write(hw::tim::CCR1, 500, 4);      // CCR1
  t.write(hw::tim::CCMR1, 0x0060, 4);  // CCMR1: channel 1 PWM mode 1
  t.write(hw::tim::CR2, 0x0100, 4);    // CR2: OIS1
  // The update event loads the prescaler before counting starts, so the first count already has
  // its full length.
  t.write(hw::tim::EGR, 1, 4);         // UG
  t.write(hw::tim::CR1, 0x81, 4);      // ARPE, CEN
  const Time t0 = now();
  constexpr Time kFirst = 450'000'000;           // 500 counts of 2 kHz
  constexpr Time kConversion = 252 * kAdcCycle;  // 239.5 + 12.5 cycles
  constexpr Time kPeriod = 1'800'900'000;        // 2001 counts of 2 kHz

  // The conversion takes 252 x 50 = 12,600 units from the compare event. One unit before its end
  // it must still be running.
  b_.clock().advance_to(t0 + kFirst + kConversion - 1);
  EXPECT_EQ(rd(SR) & EOC, 0u);
  EXPECT_TRUE(adc_.converting());
  b_.clock().advance_to(t0 + kFirst + kConversion);
  EXPECT_EQ(rd(SR) & EOC, EOC);
  EXPECT_TRUE(b_.nvic().pending(board::Adc::kIrq));
  EXPECT_EQ(rd(DR), 1800u);
  EXPECT_EQ(rd(SR) & EOC, 0u);  // reading DR clears it

  // Changed before the second compare event, so 1810 shows that a new sample was taken.
  ASSERT_TRUE(b_.battery().set_reading(1810));
  b_.clock().advance_to(t0 + kFirst + kPeriod + kConversion);
  EXPECT_EQ(rd(SR) & EOC, EOC);
  EXPECT_EQ(rd(DR), 1810u);
  EXPECT_EQ(adc_.conversions(), 2u);

  wr(CR2, ADON);  // external trigger off
  // A full period contains one more compare event, which must now start nothing.
  b_.clock().advance(kPeriod);
  EXPECT_EQ(adc_.conversions(), 2u);
}

TEST_F(AdcTest, BatteryReadingMustFitTwelveBits) {
  EXPECT_TRUE(b_.battery().set_reading(4095));
  EXPECT_FALSE(b_.battery().set_reading(4096));
  // The refused value leaves the earlier one in place.
  EXPECT_EQ(b_.battery().reading(), 4095u);
}

}  // namespace
