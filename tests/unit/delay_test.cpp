/*
 * Measures the blocking delays against the simulated board clock and the SysTick reload value.
 * delay_init has to run before any wait, so the fixture calls it in SetUp. The tests then cover
 * the split of long waits into periods, the cap on millisecond waits, and how interrupts fare
 * during a wait.
 */
#include "fixture.h"
#include "systick.h"

namespace {

class DelayTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    delay_init();
  }
  // SysTick ticks at 9 MHz: 200 board units each.
  static constexpr board::Time kTick = 200;
};

TEST_F(DelayTest, ShortWaitIsOnePeriodOfExactlyNineTicksPerMicrosecond) {
  const board::Time t0 = board_.clock().now();
  delay_us(100);
  EXPECT_EQ(board_.systick().load(), 900u);
  EXPECT_EQ(board_.systick().periods_completed(), 1u);
  const board::Time took = board_.clock().now() - t0;
  EXPECT_GE(took, 901 * kTick);             // reload step + 900 counts
  EXPECT_LT(took, 901 * kTick + board::us(5));  // plus the handful of register accesses
  EXPECT_FALSE(board_.systick().running());
}

struct LongWait {
  uint32_t us;
  uint64_t periods;
};

class LongDelayTest : public DelayTest, public ::testing::WithParamInterface<LongWait> {};

TEST_P(LongDelayTest, LongWaitsUseWholeFullPeriods) {
  const board::Time t0 = board_.clock().now();
  delay_us(GetParam().us);
  EXPECT_EQ(board_.systick().load(), 0xFFFFFFu);
  EXPECT_EQ(board_.systick().periods_completed(), GetParam().periods);
  EXPECT_GE(board_.clock().now() - t0, board::us(GetParam().us));
}

// The 24-bit counter holds 16777215 ticks, exactly 1864135 us at 9 per microsecond. One
// microsecond more costs a whole second period, and 3728271 = 2 * 1864135 + 1 costs a third.
INSTANTIATE_TEST_SUITE_P(Boundaries, LongDelayTest,
                         ::testing::Values(LongWait{1864135, 1}, LongWait{1864136, 2},
                                           LongWait{3728271, 3}));

TEST_F(DelayTest, MillisecondWaitIsCappedAtOnePeriod) {
  const board::Time t0 = board_.clock().now();
  // 2000 ms would need 18000000 ticks, more than one period holds, so the wait ends early at
  // 1864.135 ms.
  delay_ms(2000);
  EXPECT_EQ(board_.systick().load(), 0xFFFFFFu);
  EXPECT_EQ(board_.systick().periods_completed(), 1u);
  const double took_ms = static_cast<double>(board_.clock().now() - t0) / board::kUnitsPerMs;
  EXPECT_NEAR(took_ms, 1864.135, 0.01);
}

TEST_F(DelayTest, WaitLeavesTheKeyScanEnableAsItFoundIt) {
  NVIC_EnableIRQ(TIM2_IRQn);
  delay_us(100);
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
  delay_ms(1);
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));

  // The disabled case catches a delay that simply enables the interrupt at its end.
  NVIC_DisableIRQ(TIM2_IRQn);
  delay_us(100);
  EXPECT_FALSE(board_.nvic().enabled(TIM2_IRQn));
  delay_ms(1);
  EXPECT_FALSE(board_.nvic().enabled(TIM2_IRQn));
}

TEST_F(DelayTest, KeyScanAndBusErrorInterruptsWaitUntilTheDelayEnds) {
  NVIC_SetPriority(TIM2_IRQn, 14);
  NVIC_SetPriority(I2C1_ER_IRQn, 13);
  NVIC_EnableIRQ(TIM2_IRQn);
  NVIC_EnableIRQ(I2C1_ER_IRQn);
  std::vector<std::pair<int, board::Time>> taken;
  board_.set_irq_handler([&](int irq) {
    taken.emplace_back(irq, board_.clock().now());
    // Lowering the line keeps the same request from being taken again, which would spoil the count
    // of two.
    board_.set_irq_level(irq, false);
  });
  const board::Time t0 = board_.clock().now();
  // Both lines rise in the middle of a 1 ms wait.
  board_.clock().schedule_in(board::us(300), [&] {
    board_.set_irq_level(TIM2_IRQn, true);
    board_.set_irq_level(I2C1_ER_IRQn, true);
  });
  delay_ms(1);
  const uint32_t any_access = GPIOA->IDR;
  (void)any_access;
  // Neither ran inside the wait; both run once it ends.
  ASSERT_EQ(taken.size(), 2u);
  for (const auto& [irq, when] : taken) EXPECT_GE(when, t0 + board::ms(1)) << irq;
}

}  // namespace
