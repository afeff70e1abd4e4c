// The menu framework: navigation of the main menu and of a sub-menu, drawing
// and clearing a menu window, the key beep.
#include "Clip.h"
#include "Quick_Menu.h"
#include "ui_fixture.h"

namespace {

using MenuFrameworkTest = UiTest;

// Index 0 is MENU, which starts highlighted, so the loop over the buttons in normal colours begins
// at 1.
TEST_F(MenuFrameworkTest, MainScreenStartsOnMenuWithItsButtonsDrawn) {
  DrawMainScreen();
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnMENU);
  EXPECT_TRUE(LooksActive(btnMENU));
  for (int i = 1; i <= 9; i++) EXPECT_TRUE(LooksNormal(*gInterfaceMenu.Buttons[i])) << i;
}

// The main menu is a ring of indices 0 to 9: left from 0 lands on 9, and right from 9 lands on 0.
// Each move must also restore the button it leaves.
TEST_F(MenuFrameworkTest, LeftFromMenuWrapsToChannelBCouplingAndRightComesBack) {
  DrawMainScreen();
  Press(KEY_LEFT);
  EXPECT_EQ(gInterfaceMenu.Indx, 9);
  EXPECT_EQ(btn, &btnCHB_AC_DC);
  EXPECT_TRUE(LooksActive(btnCHB_AC_DC));
  EXPECT_TRUE(LooksNormal(btnMENU));
  Press(KEY_RIGHT);
  EXPECT_EQ(gInterfaceMenu.Indx, 0);
  EXPECT_EQ(btn, &btnMENU);
  EXPECT_TRUE(LooksActive(btnMENU));
  EXPECT_TRUE(LooksNormal(btnCHB_AC_DC));
}

TEST_F(MenuFrameworkTest, RightWalksTheWholeRingInIndexOrder) {
  DrawMainScreen();
  // Indices 1 to 9, then 0: ten presses starting from MENU end on MENU again.
  btnINFO* const ring[] = {&btnVDIV_A,      &btnVDIV_B,   &btnSWEEP,     &btnSWEEP_MODE, &btnTRIG,
                           &btnMEASURMENTS, &btnRUN_HOLD, &btnCHA_AC_DC, &btnCHB_AC_DC,  &btnMENU};
  for (btnINFO* expected : ring) {
    Press(KEY_RIGHT);
    EXPECT_EQ(btn, expected) << expected->Text;
    EXPECT_TRUE(LooksActive(*expected)) << expected->Text;
  }
}

// A vertical sub-menu of three buttons, opened from the V/div A button the
// way the main-menu handlers open theirs.
class SubMenuTest : public UiTest {
 protected:
  // Static, because a button holds a plain function with no object behind it. The counter must
  // therefore be static too, and SetUp zeroes it since it outlives each test.
  static void Handler() { calls_++; }
  void SetUp() override {
    UiTest::SetUp();
    DrawMainScreen();
    // Must come before SetActiveMenu, which saves the button active at that moment as the one to
    // return to on closing.
    Press(KEY_RIGHT);  // V/div A
    calls_ = 0;
    SetActiveMenu(&menu_);
    Draw_Menu(&menu_);
  }
  btnINFO top_{60, 80, 50, 16, 0x0160, 0xF800, 0xFFFF, "top", Handler};
  btnINFO middle_{60, 60, 50, 16, 0x0160, 0xF800, 0xFFFF, "mid", Handler};
  btnINFO bottom_{60, 40, 50, 16, 0x0160, 0xF800, 0xFFFF, "bot", Handler};
  // MaxButton is the last index, not a count: 2 for three buttons. Indices grow down the screen,
  // so KEY_DOWN is the key that raises the index and KEY_UP the one that lowers it.
  Menu_Struct_TypeDef menu_{.Coord = {55, 35, 115, 100},
                            .Clip = ENABLE,
                            .ClipObjIndx = 4,
                            .StartButton = 2,
                            .MaxButton = 2,
                            .Indx = 2,
                            .ChangeIndButton_UP = KEY_DOWN,
                            .ChangeIndButton_DOWN = KEY_UP,
                            .Buttons = {&top_, &middle_, &bottom_},
                            .MenuCallBack = nullptr};
  static inline int calls_ = 0;
};

TEST_F(SubMenuTest, OpensOnItsLastButtonAndTakesTheHighlight) {
  EXPECT_EQ(saved_btn, &btnVDIV_A);
  EXPECT_TRUE(LooksNormal(btnVDIV_A));
  EXPECT_EQ(btn, &bottom_);
  EXPECT_TRUE(LooksActive(bottom_));
  EXPECT_TRUE(LooksNormal(top_));
  // The clip window includes its edges: column 115 is still inside, column 116 is not.
  EXPECT_EQ(Verify_Clip_Point(55, 35), SET);
  EXPECT_EQ(Verify_Clip_Point(115, 100), SET);
  EXPECT_EQ(Verify_Clip_Point(116, 100), RESET);
}

// The index goes 2, 1, 0 and back to 2. All three presses reach a handler, the wrapping one
// included.
TEST_F(SubMenuTest, UpOnTheTopButtonWrapsToTheBottom) {
  Press(KEY_UP);
  Press(KEY_UP);
  EXPECT_EQ(btn, &top_);
  Press(KEY_UP);
  EXPECT_EQ(btn, &bottom_);
  EXPECT_TRUE(LooksActive(bottom_));
  EXPECT_TRUE(LooksNormal(top_));
  EXPECT_EQ(calls_, 3);
}

// The ends are not symmetric: going up past index 0 wraps, while going down past MaxButton closes
// the menu.
TEST_F(SubMenuTest, DownOnTheBottomButtonClosesAndReturnsToTheOpener) {
  Press(KEY_DOWN);
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnVDIV_A);
  EXPECT_TRUE(LooksActive(btnVDIV_A));
  EXPECT_EQ(calls_, 0);  // the closing key reaches no handler
  EXPECT_EQ(Verify_Clip_Point(60, 50), RESET);
  // The window is trace area again: background with the grid put back.
  EXPECT_EQ(at(60, 50), kBack);
  // Here k = 3, and the point lies inside the closed window; row 120 below is above its top edge,
  // row 100.
  EXPECT_EQ(at(80, 45), kGrid);    // a dot of a vertical grid line (x = 25k + 5)
  EXPECT_EQ(at(100, 120), kGrid);  // the horizontal centre line
}

// The index goes 2, 1, 2, and the third key closes the menu. The last KEY_UP shows that navigation
// carries on from index 2.
TEST_F(SubMenuTest, ReopensOnItsStartButton) {
  Press(KEY_UP);  // middle
  Press(KEY_DOWN);
  Press(KEY_DOWN);  // closes
  SetActiveMenu(&menu_);
  Draw_Menu(&menu_);
  EXPECT_EQ(menu_.Indx, 2);
  EXPECT_EQ(btn, &bottom_);
  Press(KEY_UP);
  EXPECT_EQ(btn, &middle_);
}

TEST_F(SubMenuTest, AKeyTheButtonIgnoresStillCallsItAndRedrawsItActive) {
  Press(KEY_OK);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(btn, &bottom_);
  EXPECT_TRUE(LooksActive(bottom_));
}

TEST_F(MenuFrameworkTest, MeasurementMenuExitsToMeasAndKeepsThePanel) {
  DrawMainScreen();
  btnINFO c1{306, 56, 90, 15, 0x0160, 0xF800, 0xFFFF, "Cursor1", nullptr};
  btnINFO c2{306, 39, 90, 15, 0x0160, 0xF800, 0xFFFF, "Cursor2", nullptr};
  btnINFO mode{306, 22, 90, 15, 0x0160, 0xF800, 0xFFFF, "Mode", nullptr};
  // MeasMenu is global but these buttons are locals, so the pointers hold only until the test
  // returns.
  MeasMenu.Buttons[0] = &c1;
  MeasMenu.Buttons[1] = &c2;
  MeasMenu.Buttons[2] = &mode;
  MeasMenu.MenuCallBack = nullptr;
  // MEAS has index 6 in the main menu, hence six steps from MENU.
  for (int i = 0; i < 6; i++) Press(KEY_RIGHT);  // MEAS
  SetActiveMenu(&MeasMenu);
  setActiveButton(&mode);
  Press(KEY_DOWN);
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnMEASURMENTS);
  EXPECT_TRUE(LooksActive(btnMEASURMENTS));
  // Still painted, in normal colours: leaving this menu does not wipe its buttons, unlike the
  // sub-menu above.
  EXPECT_TRUE(LooksNormal(mode));
  EXPECT_EQ(MeasMenu.Indx, 2);
}

TEST_F(MenuFrameworkTest, RightOnTheLastDigitDoesNothing) {
  static int calls = 0;
  btnINFO digit{375, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", [] { calls++; }};
  // A reference to each pointer, so the menu's own slots are filled; whichever index is used finds
  // a valid button.
  for (btnINFO*& b : DigitTrigMenu.Buttons) b = &digit;
  SetActiveMenu(&DigitTrigMenu);
  setActiveButton(&digit);
  // The beep is switched on so that a stopped TIM4 proves the key was dropped, not merely silent.
  BeepEnable = 1;
  Record();
  Press(KEY_RIGHT);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(DigitTrigMenu.Indx, 15);
  EXPECT_EQ(pMenu, &DigitTrigMenu);
  EXPECT_TRUE(pixels_.empty());
  const uint32_t cr1 = TIM4->CR1;
  EXPECT_EQ(cr1 & TIM_CR1_CEN, 0u);
}

TEST_F(MenuFrameworkTest, EveryHandledKeyBeepsOnlyWhileTheBeepIsOn) {
  DrawMainScreen();
  for (uint8_t enable : {0, 1}) {
    BeepEnable = enable;
    // Clears what an earlier beep may have left, so the enable bit and the period read below come
    // from this press alone.
    TIM_Cmd(TIM4, DISABLE);
    TIM4->ARR = 0;
    Press(KEY_OK);  // MENU ignores OK
    const uint32_t cr1 = TIM4->CR1;
    const uint32_t arr = TIM4->ARR;
    EXPECT_EQ(cr1 & TIM_CR1_CEN, enable ? TIM_CR1_CEN : 0u) << int(enable);
    EXPECT_EQ(arr, enable ? 20000u : 0u) << int(enable);
  }
}

}  // namespace
