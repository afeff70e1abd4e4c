// Captures on the virtual board, from the signal at the input to the samples
// in the channel records. Row 3 is 0.1 V/div: 4 mV a sample step.
#include <algorithm>
#include <vector>

#include "acquisition_fixture.h"
#include "stm32f10x_it.h"

namespace {

namespace cpld = hw::cpld;
using support::W;

using board::Wave;

class CaptureTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    zeroed_row(0, 3);
    zeroed_row(1, 3);
  }
  uint8_t capture() {
    const uint8_t r = bounded_write_sram();
    if (r == 2) Read_SRAM();
    return r;
  }
  // Indices i where the trace rises through `level` (DATA[i - 1] < level <= DATA[i]).
  static std::vector<int> rising(const int8_t* d, int n, int level) {
    std::vector<int> out;
    for (int i = 1; i < n; ++i)
      if (d[i - 1] < level && d[i] >= level) out.push_back(i);
    return out;
  }
};

TEST_F(CaptureTest, RawBytesBecome126MinusTheByte) {
  const struct {
    double volts_a, volts_b;
    int8_t sample_a, sample_b;
  } rows[] = {
      {0.0, 1.0, 0, 126},          // raw 126, raw 0 (clipped)
      {-0.5118, -1.0, -128, 127},  // raw 254, raw 255: 126 - 255 wraps to +127
  };
  for (const auto& r : rows) {
    board_.front_a().set_signal(Wave::Dc, 0, 0, r.volts_a);
    board_.front_b().set_signal(Wave::Dc, 0, 0, r.volts_b);
    ASSERT_EQ(capture(), 2);
    EXPECT_EQ(INFO_A.DATA[0], r.sample_a);
    EXPECT_EQ(INFO_A.DATA[388], r.sample_a);
    EXPECT_EQ(INFO_B.DATA[200], r.sample_b);
  }
}

// A 0.4 Vpp sine is +-50 steps on row 3; the time base gives the samples per
// period: 10 ns x (decimation + 1) a sample.
TEST_F(CaptureTest, FreeRunningSineComesBackWithItsAmplitudeAndPeriod) {
  const struct {
    uint32_t decimation;
    double freq;
  } rows[] = {{0, 1e6}, {9, 1e5}, {99, 1e4}};  // 100 samples a period each
  for (const auto& r : rows) {
    board_.front_a().set_signal(Wave::Sine, r.freq, 0.4, 0);
    board_.front_b().set_signal(Wave::Sine, r.freq / 2, 0.2, 0);  // 200 samples, +-25
    gOSC_MODE.oscSweep = r.decimation;
    Set_Decimation(r.decimation);
    Set_numPoints(gOSC_MODE.oscNumPoints);
    ASSERT_EQ(capture(), 2);
    const int8_t* a = INFO_A.DATA;
    const int8_t* b = INFO_B.DATA;
    EXPECT_NEAR(*std::max_element(a, a + 389), 50, 1) << r.decimation;
    EXPECT_NEAR(*std::min_element(a, a + 389), -50, 1) << r.decimation;
    EXPECT_NEAR(*std::max_element(b, b + 389), 25, 1) << r.decimation;
    EXPECT_NEAR(*std::min_element(b, b + 389), -25, 1) << r.decimation;
    const auto up = rising(a, 389, 0);
    ASSERT_GE(up.size(), 3u) << r.decimation;
    for (size_t k = 1; k < up.size(); ++k) EXPECT_NEAR(up[k] - up[k - 1], 100, 1) << r.decimation;
  }
}

// NORM on a rising edge through +25 steps: the crossing lands in the column
// of the trigger position, leftLimit + 1 + i for trace index i.
TEST_F(CaptureTest, NormalTriggerPutsTheRisingCrossingAtTheTriggerColumn) {
  struct Case {
    uint32_t decimation;
    double freq;
    uint16_t column;
    uint8_t mode;
  };
  // 500 samples a period: one rising crossing in the trace.
  const Case cases[] = {
      {0, 2e5, 200, 0},  {0, 2e5, 40, 0},  {9, 2e4, 300, 0},
      {99, 2e3, 120, 0}, {9, 2e4, 250, 2},  // minimum/maximum: two samples a column
  };
  gOSC_MODE.oscSync = 1;
  gOSC_MODE.oscSYNC_Sourse = 0;
  gOSC_MODE.oscSyncMode = 0;
  Height_Y_cursor.Position = INFO_A.Position + 25;
  EPM570_Sync(1);
  for (const Case& c : cases) {
    board_.front_a().set_signal(Wave::Sine, c.freq, 0.4, 0);
    InterpolationMODE = c.mode;
    oscNumPoints_Ratio = c.mode == 2 ? 2 : 1;
    trigPosX_cursor.Position = c.column;
    gOSC_MODE.oscSweep = c.decimation;
    Set_Decimation(c.decimation);
    Set_numPoints(gOSC_MODE.oscNumPoints);
    ASSERT_EQ(capture(), 2) << c.column;
    const int index = c.column - leftLimit - 1;
    if (c.mode != 2) {
      const auto up = rising(INFO_A.DATA, 389, 25);
      ASSERT_FALSE(up.empty()) << c.column;
      const int nearest = *std::min_element(up.begin(), up.end(), [&](int x, int y) {
        return std::abs(x - index) < std::abs(y - index);
      });
      EXPECT_NEAR(nearest, index, 1) << c.column;
      continue;
    }
    // Each column's pair: the smaller sample first, the larger at the odd index.
    std::vector<int8_t> top(387);
    for (int col = 0; col < 387; ++col) {
      EXPECT_LE(INFO_A.DATA[2 * col], INFO_A.DATA[2 * col + 1]) << col;
      top[col] = INFO_A.DATA[2 * col + 1];
    }
    const auto up = rising(top.data(), 387, 25);
    ASSERT_FALSE(up.empty());
    EXPECT_NEAR(up.front(), index, 1);
  }
}

// The key scan's rule: a key event ends a capture that has not completed.
TEST_F(CaptureTest, KeyPressDuringTheWaitEndsTheCaptureWithNothing) {
  Timer2_init();  // the key scan as the start-up runs it, a count every 1/7.2 ms
  __enable_irq();
  // A flat input never rises through +25 steps.
  gOSC_MODE.oscSync = 1;
  Height_Y_cursor.Position = INFO_A.Position + 25;
  EPM570_Sync(1);
  Set_Decimation(9);
  Set_numPoints(gOSC_MODE.oscNumPoints);
  // A press whose key-scan tick falls into the masked start (the 1 ms wait)
  // is taken once the wait for the trigger begins; a later one in the wait
  // itself. The counter is set so that the tick comes shortly after the press.
  const struct {
    double press_ms;
    uint16_t counts_to_tick;
  } presses[] = {{0.5, 6}, {3.0, 23}};
  for (const auto& p : presses) {
    board_.cpld().set_keys(0x1F);
    TIM2_IRQHandler();  // a tick with no key held: the next press is a new one
    TIM2->CNT = 1001 - p.counts_to_tick;
    const board::Time at = board_.clock().now() + board::ms(p.press_ms);
    board_.clock().schedule_at(at, [this] { board_.cpld().set_keys(15); });  // OK
    INFO_A.DATA[0] = 99;
    EXPECT_EQ(Write_SRAM(), 0) << p.press_ms;
    EXPECT_EQ(wrSRAM, 0) << p.press_ms;
    EXPECT_GE(board_.clock().now(), at) << p.press_ms;
    EXPECT_LT(board_.clock().now(), at + board::ms(1)) << p.press_ms;
    EXPECT_EQ(gOSC_MODE.Condition, 1);
    EXPECT_EQ(INFO_A.DATA[0], 99);
    EXPECT_FALSE(board_.gpioc().level(5));  // still waiting for its trigger
  }
  // The next capture starts afresh, with the time base set since.
  board_.cpld().set_keys(0x1F);
  gOSC_MODE.oscSync = 0;
  EPM570_Sync(0);
  gOSC_MODE.oscSweep = 0;
  Set_Decimation(0);
  Set_numPoints(gOSC_MODE.oscNumPoints);
  board_.front_a().set_signal(Wave::Sine, 1e6, 0.4, 0);  // 100 samples a period
  writes_.clear();
  ASSERT_EQ(capture(), 2);
  EXPECT_EQ(written()[2],
            W(cpld::kControl, 0x03));  // shadow OR start: the shadow still holds start and arm
  const auto up = rising(INFO_A.DATA, 389, 0);
  ASSERT_GE(up.size(), 3u);
  for (size_t k = 1; k < up.size(); ++k) EXPECT_NEAR(up[k] - up[k - 1], 100, 1);
}

}  // namespace
