// The minimum/maximum drawing mode on the screen, from a peak-detected
// capture: every column shows a bar from the lowest to the highest level of
// its point, which takes the larger sample at the odd index of the pair.
#include "GUI_elements.h"
#include "acquisition_fixture.h"
#include "hx8352.h"

namespace {

constexpr uint16_t kColorA = 0xDBE0;

class MinMaxScreenTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    LCD_ClearArea(leftLimit + 1, lowerLimit + 1, rightLimit - 1, upperLimit - 1, Active_BackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    zeroed_row(0, 3);  // 0.1 V/div, 4 mV a step; zero at row 155
    gChannel_B.EN = 0;
    InterpolationMODE = 2;
    changeInterpolation(2);
    gOSC_MODE.oscSweep = 9;  // 100 ns points
    Set_Decimation(9);
    Set_numPoints(gOSC_MODE.oscNumPoints);
  }
  void pass() {
    const auto deadline = board_.clock().schedule_in(board::ms(500), [] { wrSRAM = 0; });
    Processing_CH_A();
    board_.clock().cancel(deadline);
    ASSERT_EQ(wrSRAM, 2);
  }
  int painted(int x, int lo, int hi) {
    int n = 0;
    for (int y = lo; y <= hi; ++y) n += board_.lcd().framebuffer().at(x, y) == kColorA;
    return n;
  }
};

TEST_F(MinMaxScreenTest, EveryColumnShowsTheRangeOfItsPoint) {
  // A 25 MHz square of +-0.1 V: both levels, +-25 steps, inside every point.
  board_.front_a().set_signal(board::Wave::Square, 25e6, 0.2, 0);
  pass();
  for (int c = 0; c <= 386; ++c) {
    EXPECT_EQ(INFO_A.DATA[2 * c], -25) << c;
    EXPECT_EQ(INFO_A.DATA[2 * c + 1], 25) << c;
    EXPECT_EQ(painted(11 + c, 131, 179), 49) << c;  // rows 130 to 180
  }
}

TEST_F(MinMaxScreenTest, ASlowSineLeavesNoColumnEmpty) {
  // 10 kHz: a point is a thousandth of a period; the bars are a pixel or two.
  board_.front_a().set_signal(board::Wave::Sine, 1e4, 0.4, 0);
  pass();
  for (int c = 0; c <= 386; ++c) {
    EXPECT_LE(INFO_A.DATA[2 * c], INFO_A.DATA[2 * c + 1]) << c;
    EXPECT_GE(painted(11 + c, 19, 220), 1) << c;
  }
}

}  // namespace
