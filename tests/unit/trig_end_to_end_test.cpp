// The trigger menus end to end on the acquisition model: the settings made
// with the keys decide where and on what the CPLD triggers.
#include "Analog.h"
#include "init.h"
#include "trig_fixture.h"

namespace {

class TrigEndToEndTest : public TrigTest {
 protected:
  void SetUp() override {
    TrigTest::SetUp();
    support::front_end_init();
  }

  // A capture that the test ends itself if no trigger comes within `limit`.
  uint8_t Capture(board::Time limit = board::ms(50)) {
    const auto deadline = board_.clock().schedule_in(limit, [] { wrSRAM = 0; });
    const uint8_t r = Write_SRAM();
    board_.clock().cancel(deadline);
    if (r == 2) Read_SRAM();
    return r;
  }
};

// 0.4 Vpp at 1 MHz on 0.1 V/div: +-50 steps, 100 samples a period at the
// fastest time base. The level goes to row 170 (15 steps above channel A's
// zero row 155) and the position to column 100, both with the keys.
TEST_F(TrigEndToEndTest, RisingEdgeCrossesTheLevelAtTheTriggerColumn) {
  INFO_A.Zero_PWM_values[3] = static_cast<uint16_t>(board_.front_a().true_zero(3));
  board_.front_a().set_signal(board::Wave::Sine, 1e6, 0.4, 0);
  Press(KEY_RIGHT);  // V/div A
  Presses(KEY_DOWN, 8);
  ASSERT_STREQ(btnVDIV_A.Text, "0.1 V/Div");
  Presses(KEY_LEFT, 3);  // the coupling of channel A
  Press(KEY_UP);
  ASSERT_STREQ(btnCHA_AC_DC.Text, "DC ");
  Presses(KEY_RIGHT, 2);  // MENU
  TriggerOn();
  OpenTrigMenu();
  ToTrigButton(3);
  Hold(KEY_RIGHT, 18);  // 10 steps of 1, 8 of 5
  speed_up_cnt = 0;
  ASSERT_EQ(Height_Y_cursor.Position, 170);
  Press(KEY_UP);
  Press(KEY_UP);        // Pos X
  Hold(KEY_RIGHT, 24);  // 10 of 1, 14 of 5
  speed_up_cnt = 0;
  ASSERT_EQ(trigPosX_cursor.Position, 100);

  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(Capture(), 2);
    // Column 100 holds trace index 100 - leftLimit - 1.
    EXPECT_GE(INFO_A.DATA[89], 15);
    EXPECT_LT(INFO_A.DATA[88], 15);
    EXPECT_GT(INFO_A.DATA[89], INFO_A.DATA[80]);  // rising there
  }
}

// The counter input steps once a microsecond: the capture triggers where it
// becomes the pattern the digit keys set, and not at all while the input
// never shows it.
TEST_F(TrigEndToEndTest, DigitalConditionFiresOnThePatternOfTheDigitKeys) {
  TriggerOn();
  OpenTrigMenu();
  Presses(KEY_RIGHT, 2);
  ASSERT_STREQ(btnTrigg_Mode_sync.Text, "Cond");
  Press(KEY_OK);
  Presses(KEY_LEFT, 15);  // the leftmost condition digit
  Press(KEY_UP);
  ASSERT_EQ(ConditionState_Sync_Var, 0x80);
  Press(KEY_OK);

  board_.digital().set_counter(1e6);
  const board::Time point = board::Cpld::kClockTick;  // 10 ns at the fastest time base
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(Capture(), 2);
    const board::Time t = board_.cpld().trigger_time();
    EXPECT_EQ(board_.digital().value(t), 0x80);
    EXPECT_EQ(board_.digital().value(t - point), 0x7F);
  }

  Press(KEY_OK);  // the digit window again, on its last digit
  Presses(KEY_LEFT, 15);
  Press(KEY_DOWN);       // 0x00
  Presses(KEY_LEFT, 9);  // round to the rightmost condition digit
  Press(KEY_UP);
  ASSERT_EQ(ConditionState_Sync_Var, 0x01);
  ASSERT_EQ(Capture(), 2);
  EXPECT_EQ(board_.digital().value(board_.cpld().trigger_time()), 0x01);

  board_.digital().set_constant(0x00);
  EXPECT_EQ(Capture(), 0);  // ended by the test: no trigger
}

}  // namespace
