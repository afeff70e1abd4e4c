// One pass of the main loop: the end of a single shot, the key event, the
// frame rate, the battery reading and PC mode.
#include "ui_fixture.h"

namespace {

class MainLoopTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    DrawMainScreen();
    // The channels stay out of these passes: no capture is taken.
    gChannel_A.EN = 0;
    gChannel_B.EN = 0;
  }
  int BatteryColumns() {
    int n = 0;
    for (int x = 373; x <= 398; x++) n += at(x, upperLimit + 4) != globalBackColor;
    return n;
  }
};

TEST_F(MainLoopTest, ACompletedSingleShotEndsInHold) {
  Press(KEY_RIGHT);  // V/div A stays active throughout
  gOSC_MODE.oscSync = 2;
  wrSRAM = 2;
  main_loop_pass();
  EXPECT_EQ(gOSC_MODE.Condition, 0);
  EXPECT_STREQ(btnRUN_HOLD.Text, "HOLD");
  EXPECT_EQ(btn, &btnVDIV_A);
  EXPECT_TRUE(LooksNormal(btnRUN_HOLD));
}

TEST_F(MainLoopTest, AnAbortedSingleShotStaysArmed) {
  gOSC_MODE.oscSync = 2;
  wrSRAM = 0;
  main_loop_pass();
  EXPECT_EQ(gOSC_MODE.Condition, 1);
  EXPECT_STREQ(btnRUN_HOLD.Text, "RUN");
}

TEST_F(MainLoopTest, APendingKeyGoesToTheActiveHandlerOnce) {
  ButtonsBits = KEY_RIGHT;
  ButtonPush = 1;
  main_loop_pass();
  EXPECT_EQ(btn, &btnVDIV_A);
  EXPECT_EQ(ButtonPush, 0);
  main_loop_pass();  // no new event: the highlight stays
  EXPECT_EQ(btn, &btnVDIV_A);
}

TEST_F(MainLoopTest, FrameRateCountsPassesAndWraps) {
  FPS_counter = 254;
  main_loop_pass();
  EXPECT_EQ(FPS_counter, 255);
  main_loop_pass();
  EXPECT_EQ(FPS_counter, 0);
  FPS_counter = 150;
  show_FPS_flag = 1;
  main_loop_pass();
  EXPECT_EQ(FPS_counter, 0);
  EXPECT_EQ(show_FPS_flag, 0);
}

TEST_F(MainLoopTest, BatteryReadingIsDrawnAndConsumed) {
  struct Case {
    uint32_t sum;
    int columns;
  };
  // 1650 gives level 1, 1651 level 0, 1870 level 100, 2300 level 39.
  const Case cases[] = {{1870, 25}, {1650, 0}, {1651, 0}, {2300, 9}, {1760, 12}};
  for (const Case& c : cases) {
    ADC_Sum = c.sum;
    show_ADC_flag = SET;
    main_loop_pass();
    EXPECT_EQ(BatteryColumns(), c.columns) << c.sum;
    EXPECT_EQ(ADC_Sum, 0u);
    EXPECT_EQ(show_ADC_flag, RESET);
  }
}

TEST_F(MainLoopTest, PcModeLeavesCursorsKeysRateAndBatteryAlone) {
  HostMode = ENABLE;
  gOSC_MODE.oscSync = 1;  // a trigger line would be drawn by a stand-alone pass
  ButtonsBits = KEY_RIGHT;
  ButtonPush = 1;
  show_FPS_flag = 1;
  FPS_counter = 7;
  ADC_Sum = 1870;
  show_ADC_flag = SET;
  Record();
  main_loop_pass();
  EXPECT_TRUE(pixels_.empty());
  EXPECT_EQ(ButtonPush, 1);
  EXPECT_EQ(btn, &btnMENU);
  EXPECT_EQ(show_FPS_flag, 1);
  EXPECT_EQ(FPS_counter, 7);
  EXPECT_EQ(show_ADC_flag, SET);
  EXPECT_EQ(ADC_Sum, 1870u);
}

}  // namespace
