#include "board/timer.h"

#include <vector>

#include "clocked.h"

namespace {

using board::Time;

// Register offsets.
constexpr uint32_t CR1 = 0x00, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR2 = 0x1C, CCER = 0x20,
                   CNT = 0x24, PSC = 0x28, ARR = 0x2C, RCR = 0x30, CCR3 = 0x3C, BDTR = 0x44;
constexpr uint32_t CEN = 0x01, ARPE = 0x80, URS = 0x04, UIF = 0x01, UG = 0x01;
// One 72 MHz timer-clock cycle.
constexpr Time kCycle = 25;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clock_72mhz(b_); }
  void TearDown() override { EXPECT_EQ(b_.complaints().size(), expected_complaints_); }
  uint32_t rd(board::Timer& t, uint32_t off) { return t.read(off, 4); }
  void wr(board::Timer& t, uint32_t off, uint32_t v) { t.write(off, v, 4); }
  Time now() const { return b_.clock().now(); }
  void record_updates(board::Timer& t) {
    t.on_update([this] { updates_.push_back(now()); });
  }
  board::Board b_;
  board::Timer tim1_{b_, 1}, tim2_{b_, 2}, tim3_{b_, 3};
  std::vector<Time> updates_;
  size_t expected_complaints_ = 0;
};

TEST_F(TimerTest, RegistersResetToZeroAndTheGeneralTimersHaveNoRepetitionOrBreakRegister) {
  for (uint32_t off : {CR1, DIER, SR, EGR, CCER, CNT, PSC, ARR, CCR3}) {
    EXPECT_EQ(rd(tim1_, off), 0u) << off;
    EXPECT_EQ(rd(tim2_, off), 0u) << off;
  }
  EXPECT_EQ(rd(tim1_, RCR), 0u);
  EXPECT_EQ(rd(tim1_, BDTR), 0u);
  EXPECT_TRUE(b_.complaints().empty());
  rd(tim2_, RCR);
  wr(tim2_, BDTR, 0x8000);
  expected_complaints_ = 2;
}

// The key-scan timer: 72 MHz / (9999 + 1) = 7.2 kHz, 1001 counts a period.
TEST_F(TimerTest, Tim2UpdatesEvery1001CountsOf7200HzWithItsInterrupt) {
  constexpr Time kPeriod = 250'250'000;  // 1001 / 7200 s
  wr(tim2_, PSC, 9999);
  wr(tim2_, ARR, 1000);
  wr(tim2_, EGR, UG);  // load the prescaler now
  wr(tim2_, SR, 0);
  wr(tim2_, DIER, 1);
  wr(tim2_, CR1, ARPE | CEN);
  const Time t0 = now();

  b_.clock().advance_to(t0 + 500 * 10000 * kCycle);
  EXPECT_EQ(rd(tim2_, CNT), 500u);
  b_.clock().advance_to(t0 + kPeriod - 1);
  EXPECT_EQ(rd(tim2_, CNT), 1000u);
  EXPECT_FALSE(b_.nvic().pending(28));
  b_.clock().advance_to(t0 + kPeriod);
  EXPECT_EQ(rd(tim2_, SR) & UIF, UIF);
  EXPECT_TRUE(b_.nvic().pending(28));
  EXPECT_EQ(rd(tim2_, CNT), 0u);

  wr(tim2_, SR, ~UIF);  // rc_w0
  EXPECT_EQ(rd(tim2_, SR) & UIF, 0u);
  b_.clock().advance_to(t0 + 2 * kPeriod - 1);
  EXPECT_EQ(rd(tim2_, SR) & UIF, 0u);
  b_.clock().advance_to(t0 + 2 * kPeriod);
  EXPECT_EQ(rd(tim2_, SR) & UIF, UIF);
}

// Without an update event the written prescaler waits: the first period runs
// at the reset prescaler, 1001 cycles of 72 MHz.
TEST_F(TimerTest, PrescalerTakesEffectOnlyAtTheFirstUpdate) {
  record_updates(tim2_);
  wr(tim2_, PSC, 9999);
  wr(tim2_, ARR, 1000);
  wr(tim2_, CR1, ARPE | CEN);
  const Time t0 = now();
  b_.clock().advance(300'000'000);
  ASSERT_EQ(updates_.size(), 2u);
  EXPECT_EQ(updates_[0] - t0, 1001 * kCycle);
  EXPECT_EQ(updates_[1] - updates_[0], 250'250'000u);
}

struct ArrCase {
  bool arpe;
  Time first, second;  // update times after the start, in 72 MHz cycles
};

class AutoReloadTest : public TimerTest, public ::testing::WithParamInterface<ArrCase> {};

// ARR 1000 is running; at count 50 it is changed to 100.
TEST_P(AutoReloadTest, NewAutoReloadAppliesAtOnceOrAfterTheNextUpdate) {
  record_updates(tim2_);
  const uint32_t preload = GetParam().arpe ? ARPE : 0;
  wr(tim2_, CR1, preload);
  wr(tim2_, ARR, 1000);
  wr(tim2_, EGR, UG);
  wr(tim2_, CR1, preload | CEN);
  const Time t0 = now();
  b_.clock().advance_to(t0 + 50 * kCycle);
  wr(tim2_, ARR, 100);
  b_.clock().advance_to(t0 + 2000 * kCycle);
  ASSERT_GE(updates_.size(), 2u);
  EXPECT_EQ(updates_[0] - t0, GetParam().first * kCycle);
  EXPECT_EQ(updates_[1] - t0, GetParam().second * kCycle);
}

INSTANTIATE_TEST_SUITE_P(Preload, AutoReloadTest,
                         ::testing::Values(ArrCase{true, 1001, 1102}, ArrCase{false, 101, 202}));

TEST_F(TimerTest, UpdateGenerationSetsTheFlagUnlessOnlyOverflowsMayDoSo) {
  wr(tim2_, EGR, UG);
  EXPECT_EQ(rd(tim2_, SR) & UIF, UIF);
  wr(tim2_, SR, 0);
  wr(tim2_, CR1, URS);
  wr(tim2_, EGR, UG);
  EXPECT_EQ(rd(tim2_, SR) & UIF, 0u);
}

// The zero-offset PWM timer set up as the firmware does: it costs no clock
// event while nobody listens, yet its counter is exact when read.
TEST_F(TimerTest, PwmTimerRunsWithoutEventsAndKeepsExactCount) {
  wr(tim3_, PSC, 2);  // 24 MHz
  wr(tim3_, ARR, 1024);
  wr(tim3_, CCMR2, 0x6868);  // channels 3 and 4: PWM mode 1, preload
  wr(tim3_, CCR3, 320);
  wr(tim3_, CCER, 0x1100);
  wr(tim3_, CR1, ARPE);
  wr(tim3_, EGR, UG);
  wr(tim3_, CR1, ARPE | CEN);
  EXPECT_EQ(b_.clock().next_event(), UINT64_MAX);
  b_.clock().advance(board::kUnitsPerSecond);
  EXPECT_EQ(rd(tim3_, CNT), 650u);  // 24 000 000 counts, mod 1025
  EXPECT_EQ(tim3_.update_events(), 1u + 23414u);
  EXPECT_EQ(tim3_.ccr(3), 320u);
  EXPECT_DOUBLE_EQ(tim3_.pwm_duty(3), 320.0 / 1025.0);
  EXPECT_TRUE(tim3_.output_enabled(3));

  // A new pulse width waits for the next update (compare preload).
  wr(tim3_, CCR3, 500);
  EXPECT_EQ(tim3_.ccr(3), 320u);
  b_.clock().advance(1025 * 3 * kCycle);
  EXPECT_EQ(rd(tim3_, CNT), 650u);
  EXPECT_EQ(tim3_.ccr(3), 500u);
}

}  // namespace
