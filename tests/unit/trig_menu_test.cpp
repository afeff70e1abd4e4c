// The trigger menu at the bus: keys in through the menu framework, labels,
// cursor records, CPLD register writes and pixels out.
#include <algorithm>
#include <cstring>

#include "Clip.h"
#include "Measurments.h"
#include "trig_fixture.h"
#include "hw/cpld_map.h"

namespace {

namespace cpld = hw::cpld;
using support::W;

class TrigMenuTest : public TrigTest {
 protected:
  // The information line as the user switches it on: OK on "show Info".
  void ShowInfo() {
    ToTrigButton(0);
    Press(KEY_OK);
    ASSERT_EQ(TriggShowInfo.Status, ENABLE);
    Presses(KEY_DOWN, 5);
    ASSERT_EQ(btn, &btnSync_Sourse);
  }
  bool ClipObjectRegistered(uint8_t id, Rect* where = nullptr) {
    for (const auto& o : ClipObjects) {
      if (o.State == ENABLE && o.NumInd == id) {
        if (where) *where = {o.X_Left, o.Y_Down, o.X_Right, o.Y_Up};
        return true;
      }
    }
    return false;
  }
};

TEST_F(TrigMenuTest, SourceStopsAtItsEndsWithoutSendingAnything) {
  OpenTrigMenu();
  Writes();
  Press(KEY_LEFT);
  EXPECT_TRUE(Writes().empty());
  EXPECT_STREQ(btnSync_Sourse.Text, "Sync A");

  Press(KEY_RIGHT);
  EXPECT_STREQ(btnSync_Sourse.Text, "Sync B");
  EXPECT_EQ(gOSC_MODE.oscSYNC_Sourse, 1);
  // Rise on channel B: H 0xFF, L = |120 + 128 - 65|.
  const auto w = Writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(Tail(w), (Strings{W(cpld::kTrigHigh, 0xFF), W(cpld::kTrigLow, 0xB7)}));
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kConfig) & 0x81, 0x01);

  Press(KEY_RIGHT);
  EXPECT_STREQ(btnSync_Sourse.Text, "Digital");
  Writes();
  Press(KEY_RIGHT);
  EXPECT_TRUE(Writes().empty());
  EXPECT_STREQ(btnSync_Sourse.Text, "Digital");
  EXPECT_EQ(gOSC_MODE.oscSYNC_Sourse, 2);
}

TEST_F(TrigMenuTest, SyncBInWindowBecomesDigitalCOrDWithTheSameModeNumber) {
  OpenTrigMenu();
  Press(KEY_RIGHT);  // Sync B
  Press(KEY_UP);     // mode button
  Presses(KEY_RIGHT, 2);
  ASSERT_STREQ(btnTrigg_Mode_sync.Text, "IN Win");
  Press(KEY_DOWN);  // source button
  Writes();
  Press(KEY_RIGHT);
  EXPECT_STREQ(btnSync_Sourse.Text, "Digital");
  EXPECT_STREQ(btnTrigg_Mode_sync.Text, "C or D");
  EXPECT_EQ(gOSC_MODE.oscSyncMode, 2);
  EXPECT_STREQ(TriggShowInfo.triggType_Name[0], "Cond");
  EXPECT_STREQ(TriggShowInfo.triggType_Name[3], "C and D");
  EXPECT_TRUE(LooksNormal(btnTrigg_Mode_sync));
  // C or D: bit 6 cleared, complement of the condition, the difference.
  const auto w = Writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(Tail(w), (Strings{W(cpld::kTrigHigh, 0xFF), W(cpld::kTrigLow, 0x00)}));
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kConfig) & 0xC0, 0x80);

  Press(KEY_LEFT);  // back to an analog source: the analog names return
  EXPECT_STREQ(btnTrigg_Mode_sync.Text, "IN Win");
}

TEST_F(TrigMenuTest, ModeStopsAtRiseAndOutWindowAndSendsTheWindowSense) {
  OpenTrigMenu();
  Press(KEY_UP);
  Writes();
  Press(KEY_LEFT);
  EXPECT_TRUE(Writes().empty());
  const struct {
    const char* label;
    uint8_t reg3, reg4, bit2;
  } rows[] = {
      // Levels at row 120 over channel A's zero row 155: |120 + 128 - 155| = 93.
      {"Fall", 0x5D, 0x00, 0},
      {"IN Win", 0x5D, 0x5D, 1},
      {"OUT Win", 0x5D, 0x5D, 0},
  };
  for (const auto& r : rows) {
    Press(KEY_RIGHT);
    EXPECT_STREQ(btnTrigg_Mode_sync.Text, r.label);
    EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigHigh), r.reg3) << r.label;
    EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigLow), r.reg4) << r.label;
    EXPECT_EQ((board_.cpld().reg(hw::cpld::kConfig) >> 2) & 1, r.bit2) << r.label;
  }
  Writes();
  Press(KEY_RIGHT);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(gOSC_MODE.oscSyncMode, 3);
}

TEST_F(TrigMenuTest, OkOnTheSourceOpensTheDigitalMenuOnlyForTheDigitalSource) {
  OpenTrigMenu();
  Press(KEY_OK);
  EXPECT_EQ(pMenu, &TrigMenu);
  EXPECT_EQ(btn, &btnSync_Sourse);

  Presses(KEY_RIGHT, 2);
  Press(KEY_OK);
  EXPECT_EQ(pMenu, &DigitTrigMenu);
  EXPECT_EQ(btn, &btnDiffDigit_7);
  EXPECT_EQ(saved_btn, &btnSync_Sourse);
  EXPECT_TRUE(LooksActive(btnDiffDigit_7));
  EXPECT_TRUE(LooksNormal(btnCondDigit_0));
  EXPECT_TRUE(LooksNormal(btnSync_Sourse));
}

TEST_F(TrigMenuTest, LevelAndPositionButtonsGreyWithoutTriggerAndStayGrey) {
  OpenTrigMenu();
  ToTrigButton(1);  // passes H Level (3) and L Level (2) on the way to Pos X
  EXPECT_EQ(btnHeight_Level_W.Active_Color, kGrey);
  EXPECT_EQ(btnLow_Level_W.Active_Color, kGrey);
  EXPECT_EQ(btnTrigg_Position_X.Active_Color, kGrey);
  EXPECT_TRUE(LooksActive(btnTrigg_Position_X));

  Presses(KEY_DOWN, 5);  // off the bottom: back to TRIG
  ASSERT_EQ(pMenu, &gInterfaceMenu);
  Press(KEY_LEFT);
  Press(KEY_UP);  // NORM
  ASSERT_EQ(gOSC_MODE.oscSync, 1);
  Press(KEY_RIGHT);
  Press(KEY_UP);
  ToTrigButton(3);
  EXPECT_EQ(btnHeight_Level_W.Active_Color, kGrey);
  EXPECT_TRUE(LooksActive(btnHeight_Level_W));
}

TEST_F(TrigMenuTest, LowLevelIsGreyOutsideTheWindowModesAndOrangeInside) {
  TriggerOn();
  OpenTrigMenu();
  ToTrigButton(2);
  EXPECT_EQ(btnLow_Level_W.Active_Color, kGrey);
  Press(KEY_RIGHT);
  EXPECT_EQ(Low_Y_cursor.Position, 120);

  Presses(KEY_DOWN, 2);  // mode button
  Presses(KEY_RIGHT, 2);
  ASSERT_STREQ(btnTrigg_Mode_sync.Text, "IN Win");
  Presses(KEY_UP, 2);
  EXPECT_EQ(btnLow_Level_W.Active_Color, kOrange);
  EXPECT_TRUE(LooksActive(btnLow_Level_W));
  Press(KEY_LEFT);
  EXPECT_EQ(Low_Y_cursor.Position, 119);
  EXPECT_EQ(Height_Y_cursor.Position, 120);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigLow), 0x5C);  // |119 + 128 - 155|
}

// Right held on Pos X: 10 steps of 1, then 5 a repeat, up to rightLimit - 10,
// for the full trace area and the one the measurement panel leaves.
struct PositionLimit {
  uint16_t right_limit, last;
};

class PositionStepTest : public TrigTest, public ::testing::WithParamInterface<PositionLimit> {};

TEST_P(PositionStepTest, ByOneThenFiveAndStopsTenColumnsFromTheRightEdge) {
  const PositionLimit r = GetParam();
  TriggerOn();
  if (r.right_limit != 399) Change_horizontal_size(r.right_limit);
  OpenTrigMenu();
  ToTrigButton(1);
  ASSERT_EQ(trigPosX_cursor.Position, 20);
  std::vector<int> seen;
  for (int i = 0; i < 13; ++i) {
    Hold(KEY_RIGHT, 1);
    seen.push_back(trigPosX_cursor.Position);
  }
  EXPECT_EQ(seen, (std::vector<int>{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 35, 40, 45}));
  Hold(KEY_RIGHT, 80);
  EXPECT_EQ(trigPosX_cursor.Position, r.last);
  EXPECT_EQ(Get_numPoints(), 10u);  // the points right of the trigger
  EXPECT_EQ(at(r.last, 150), 0xF800);
  EXPECT_EQ(at(r.last, lowerLimit + 4), kOrange);
  EXPECT_EQ(at(45, 150), Verify_Grid_Match(45, 150));

  speed_up_cnt = 0;
  Hold(KEY_LEFT, 100);
  EXPECT_EQ(trigPosX_cursor.Position, 20);  // leftLimit + 10
}

INSTANTIATE_TEST_SUITE_P(TraceAreaWidths, PositionStepTest,
                         ::testing::Values(PositionLimit{399, 389}, PositionLimit{304, 294}));

TEST_F(TrigMenuTest, MovingTheHighLevelDrawsItsCursorAndSendsTheLevel) {
  TriggerOn();
  OpenTrigMenu();
  ToTrigButton(3);
  ASSERT_EQ(gOSC_MODE.oscSyncMode, 0);  // Rise: the low level is not used
  Writes();
  Press(KEY_RIGHT);
  EXPECT_EQ(Height_Y_cursor.Position, 121);
  EXPECT_EQ(Low_Y_cursor.Position, 120);
  EXPECT_EQ(pntTrigCursor, &Low_Y_cursor);
  const auto w = Writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(Tail(w), (Strings{W(cpld::kTrigHigh, 0xFF), W(cpld::kTrigLow, 0x5E)}));
  // The line: dashes from leftLimit + 2; the marker in the left margin, rows
  // 118 to 126. No low level in "Rise".
  EXPECT_EQ(at(12, 121), 0xFFFF);
  EXPECT_NE(at(12, 120), 0x8960);
  EXPECT_EQ(at(0, 126), 0xFFFF);
  EXPECT_NE(at(0, 117), 0x8960);
  // The channel markers, which share the margin, are whole.
  EXPECT_EQ(at(0, 155), INFO_A.Color);
  EXPECT_EQ(at(0, 65), INFO_B.Color);

  Hold(KEY_RIGHT, 60);
  EXPECT_EQ(Height_Y_cursor.Position, 216);  // upperLimit - 10
  speed_up_cnt = 0;
  Hold(KEY_LEFT, 60);
  EXPECT_EQ(Height_Y_cursor.Position, 23);  // lowerLimit + 10
}

TEST_F(TrigMenuTest, ShowInfoReservesTheStripAndClearsItAgain) {
  OpenTrigMenu();
  ToTrigButton(0);
  Press(KEY_RIGHT);  // only OK toggles
  EXPECT_EQ(TriggShowInfo.Status, DISABLE);
  Press(KEY_OK);
  EXPECT_EQ(TriggShowInfo.Status, ENABLE);
  Rect strip{};
  ASSERT_TRUE(ClipObjectRegistered(2, &strip));
  EXPECT_EQ(strip.x0, 12);
  EXPECT_EQ(strip.y0, 204);
  EXPECT_EQ(strip.x1, 398);
  EXPECT_EQ(strip.y1, 221);
  EXPECT_TRUE(ShowsText(15, 202, 398, "  H: ", 0x87F0, kBack, &lucidaConsole10ptFontInfo, true));
  // The controller's window reaches the screen's edges again.
  EXPECT_TRUE(WindowEndsAtTheScreenEdges());

  Press(KEY_OK);
  EXPECT_EQ(TriggShowInfo.Status, DISABLE);
  EXPECT_FALSE(ClipObjectRegistered(2));
  // Also the line's two rows below the strip.
  for (int x = 12; x <= 398; ++x)
    for (int y = 202; y <= 220; ++y) ASSERT_EQ(at(x, y), Verify_Grid_Match(x, y)) << x << ", " << y;
}

TEST_F(TrigMenuTest, AnalogInformationLineInOrder) {
  OpenTrigMenu();
  ShowInfo();
  // 50 V/div: a step is 2 V; the high level 35 steps below the zero row;
  // the position 10 samples of 10 ns from the left edge.
  EXPECT_TRUE(
      ShowsText(15, 202, 398, "  H: -70.0V    L: -----    X: 100nS  <Rise>", 0x87F0, kBack));
  Press(KEY_UP);
  Presses(KEY_RIGHT, 2);  // IN Win: the low level is shown too
  EXPECT_TRUE(
      ShowsText(15, 202, 398, "  H: -70.0V    L: -70.0V   X: 100nS  <IN Win>", 0x87F0, kBack));
}

TEST_F(TrigMenuTest, DigitalInformationLineShowsBothPatternsAndTheEdge) {
  OpenTrigMenu();
  ShowInfo();
  Presses(KEY_RIGHT, 2);
  Press(KEY_OK);
  Press(KEY_UP);  // the last difference digit: a rising edge on bit 0
  Presses(KEY_LEFT, 11);
  for (int k = 4; k < 8; ++k) {  // condition digits 4 to 7: 0x0F
    if (k > 4) Press(KEY_RIGHT);
    Press(KEY_UP);
  }
  ASSERT_EQ(ConditionState_Sync_Var, 0x0F);
  // The digit row labels leave their font selected, and the line is written
  // in the font of the moment.
  EXPECT_TRUE(ShowsText(15, 202, 398, " Cond: 0x0F  Diff: 0x01}  X: ", 0x87F0, kBack, font, true));
  EXPECT_TRUE(
      ShowsText(15, 202, 398, " Cond: 0x0F  Diff: 0x01}  X: 100nS  <Cond>", 0x87F0, kBack, font));
}

// Whatever the values, the text stays within its buffer and its strip: here
// the slowest time base, the farthest levels and the narrow trace area.
TEST_F(TrigMenuTest, InformationLineStaysInsideItsStripAtExtremeValues) {
  TriggerOn();
  Change_horizontal_size(304);
  OpenTrigMenu();
  ShowInfo();
  Press(KEY_UP);
  Presses(KEY_RIGHT, 3);  // OUT Win: both levels shown
  gOSC_MODE.oscSweep = 3999999;
  INFO_A.Position = 0;
  Height_Y_cursor.Position = 216;
  Low_Y_cursor.Position = 23;
  trigPosX_cursor.Position = 294;
  Update_triggInfo_OnScreen(ReDRAW);
  EXPECT_TRUE(ShowsText(15, 202, 303, "  H: ", 0x87F0, kBack, font, true));
  for (int x = 304; x < 400; ++x)
    for (int y = 202; y <= 214; ++y) ASSERT_NE(at(x, y), 0x87F0) << x << ", " << y;
}

class PositionAndLevelModeTest : public TrigTest {
 protected:
  void EnterMode() {
    Presses(KEY_RIGHT, 5);
    Press(KEY_OK);
    ASSERT_EQ(pMNU, &Change_Trig_X_Y_onMainMenu);
  }
};

TEST_F(PositionAndLevelModeTest, UpAndDownMoveTheHighLevelLeftAndRightThePosition) {
  TriggerOn();
  EnterMode();
  Press(KEY_UP);
  EXPECT_EQ(Height_Y_cursor.Position, 121);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigLow), 0x5E);  // |121 + 128 - 155|
  Press(KEY_DOWN);
  Hold(KEY_DOWN, 12);  // ten steps of 1, two of 5
  EXPECT_EQ(Height_Y_cursor.Position, 100);
  speed_up_cnt = 0;
  Press(KEY_RIGHT);
  EXPECT_EQ(trigPosX_cursor.Position, 21);
  EXPECT_EQ(Get_numPoints(), 378u);  // 399 - 21
  Press(KEY_LEFT);
  EXPECT_EQ(trigPosX_cursor.Position, 20);
  EXPECT_EQ(Height_Y_cursor.Position, 100);
  EXPECT_EQ(pMNU, &Change_Trig_X_Y_onMainMenu);
  EXPECT_EQ(btn, &btnTRIG);

  Press(KEY_OK);
  EXPECT_EQ(pMNU, &Change_Menu_Indx);
  EXPECT_EQ(btnTRIG.Active_Color, kOrange);
  EXPECT_TRUE(LooksActive(btnTRIG));
  EXPECT_TRUE(WindowEndsAtTheScreenEdges());
  Press(KEY_RIGHT);  // navigation again
  EXPECT_EQ(btn, &btnMEASURMENTS);
}

TEST_F(PositionAndLevelModeTest, WithoutTriggerTrigGreysAndTheLevelStillMoves) {
  EnterMode();
  Press(KEY_UP);
  EXPECT_EQ(btnTRIG.Active_Color, kGrey);
  EXPECT_EQ(Height_Y_cursor.Position, 121);
  Press(KEY_RIGHT);
  EXPECT_EQ(trigPosX_cursor.Position, 20);
  Press(KEY_OK);
  EXPECT_EQ(btnTRIG.Active_Color, kOrange);
}

// The line's rectangle is not left as the controller's window: the frame
// rate and the battery, drawn by the main loop while this mode is on, stream
// above it.
TEST_F(PositionAndLevelModeTest, InformationLineLeavesTheWholeScreenToLaterDrawing) {
  TriggerOn();
  Presses(KEY_RIGHT, 5);
  Press(KEY_UP);
  ToTrigButton(0);
  Press(KEY_OK);
  Presses(KEY_DOWN, 6);
  ASSERT_EQ(btn, &btnTRIG);
  Press(KEY_OK);
  Press(KEY_RIGHT);
  EXPECT_TRUE(WindowEndsAtTheScreenEdges());
}

// Every eraser leaves the screen it returns to, pixel for pixel: the start
// screen (NONE) after NORM and back; a fresh drawing of the information line
// after the trigger menu has come and gone over the measurement panel.
class ErasersTest : public TrigTest {
 protected:
  int Differences(const board::Framebuffer& expected, Rect r) {
    int n = 0;
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x)
        if (at(x, y) != expected.at(x, y) && n++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ") " << Hex(at(x, y)) << " instead of "
                        << Hex(expected.at(x, y));
    return n;
  }
};

TEST_F(ErasersTest, NormThenNoneIsTheStartScreen) {
  const board::Framebuffer start = fb();
  Presses(KEY_RIGHT, 4);
  Press(KEY_UP);
  ASSERT_EQ(gOSC_MODE.oscSync, 1);
  Press(KEY_DOWN);
  ASSERT_EQ(gOSC_MODE.oscSync, 0);
  // Above the bottom row of buttons, whose highlight has moved.
  EXPECT_EQ(Differences(start, {0, 18, 399, 239}), 0);
}

// In "Rise" only the high level is used: moving it draws no low level, and
// back where it started the screen is as before (NORM, level at 120).
TEST_F(ErasersTest, TheHighLevelInRiseLeavesNoLowLevelBehind) {
  TriggerOn();
  OpenTrigMenu();
  ToTrigButton(3);
  UpdateAllCursors();
  const board::Framebuffer before = fb();
  Presses(KEY_RIGHT, 3);
  for (int x = 12; x < 398; ++x) ASSERT_NE(at(x, 120), 0x8960) << x;
  for (int y = 110; y < 135; ++y) ASSERT_NE(at(0, y), 0x8960) << y;
  Presses(KEY_LEFT, 3);
  UpdateAllCursors();  // as the next pass of the main loop does
  EXPECT_EQ(Differences(before, {0, 0, 399, 239}), 0);
}

TEST_F(ErasersTest, ClosingTheTriggerMenuOverThePanelKeepsTheInformationLineWhole) {
  OpenTrigMenu();
  ToTrigButton(0);
  Press(KEY_OK);         // the information line
  Presses(KEY_DOWN, 6);  // closes the menu, back on TRIG
  Press(KEY_RIGHT);
  Press(KEY_OK);  // the measurement panel: the line narrows
  ASSERT_EQ(rightLimit, 304);
  Press(KEY_LEFT);
  Press(KEY_UP);         // the trigger menu over the panel's place
  Presses(KEY_DOWN, 1);  // and closed again
  ASSERT_EQ(rightLimit, 304);
  const Rect line{12, 202, 303, 220};
  const auto shown = Snapshot(line);
  Update_triggInfo_OnScreen(ReDRAW);
  EXPECT_EQ(Snapshot(line), shown);
}

}  // namespace
