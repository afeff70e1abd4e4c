// The time-scale menu on the main screen: seven time bases a page, Right
// takes the highlighted one down to the CPLD, Left turns the page, Down past
// the last button closes the menu.
#include <string>

#include "Processing_and_output.h"
#include "TimeScale_Menu.h"
#include "ui_fixture.h"
#include "front_end.h"

namespace {

class TimeScaleMenuTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    DrawMainScreen();
    SetActiveMenu(&TimeScaleMenu);
    Draw_Menu(&TimeScaleMenu);
  }
  uint32_t CpldDecimation() {
    return support::cpld_decimation(board_.cpld());
  }
  static std::string Label(const btnINFO& b) { return b.Text; }
};

TEST_F(TimeScaleMenuTest, RightTakesTheHighlightedTimeBaseOfThePage) {
  EXPECT_EQ(btn, &btnTimeScale_0);
  EXPECT_TRUE(LooksActive(btnTimeScale_0));
  EXPECT_TRUE(LooksNormal(btnTimeScale_6));
  // Page, buttons down from the top, time base, decimation sent.
  const struct {
    int left_presses, down_presses;
    const char* label;
    uint32_t decimation;
  } rows[] = {
      {0, 2, "1us/Div", 3},     {0, 5, "10us/Div", 39},     {1, 0, "50us/Div", 199},
      {0, 6, "5ms/Div", 19999}, {1, 6, "1 S/Div", 3999999}, {1, 0, "250ns/Div", 0},
  };
  for (const auto& r : rows) {
    for (int i = 0; i < r.left_presses; ++i) Press(KEY_LEFT);
    while (TimeScaleMenu.Indx != 0) Press(KEY_UP);
    for (int i = 0; i < r.down_presses; ++i) Press(KEY_DOWN);
    ASSERT_EQ(Label(*btn), r.label);
    Press(KEY_RIGHT);
    EXPECT_EQ(CpldDecimation(), r.decimation) << r.label;
    EXPECT_EQ(pnt_gOSC_MODE->oscSweep, r.decimation) << r.label;
    EXPECT_EQ(Label(btnSWEEP), r.label);
    EXPECT_TRUE(LooksActive(*btn)) << r.label;
  }
  EXPECT_EQ(TimeScale_Page, 0);  // three pages: back at the first
}

TEST_F(TimeScaleMenuTest, RefusesTheFastestRowUnderMinMaxAndEveryRowWhenMagnified) {
  Press(KEY_DOWN);
  Press(KEY_RIGHT);  // 500ns/Div: decimation 1
  ASSERT_EQ(CpldDecimation(), 1u);
  InterpolationMODE = 2;
  Press(KEY_UP);
  Press(KEY_RIGHT);  // 250ns/Div gives one sample a column
  EXPECT_EQ(CpldDecimation(), 1u);
  EXPECT_EQ(Label(btnSWEEP), "500ns/Div");
  InterpolationMODE = 0;
  Swip_Scale = 2;
  Press(KEY_RIGHT);
  EXPECT_EQ(CpldDecimation(), 1u);
  Swip_Scale = 1;
  Press(KEY_RIGHT);
  EXPECT_EQ(CpldDecimation(), 0u);
}

TEST_F(TimeScaleMenuTest, DownPastTheLastButtonClosesTheMenu) {
  for (int i = 0; i < 7; ++i) Press(KEY_DOWN);
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  // No button is left in the window: no body, highlight or white edge.
  int button_pixels = 0;
  for (int y = 51; y <= 177; ++y)
    for (int x = 304; x <= 391; ++x) {
      const uint16_t c = at(x, y);
      button_pixels += c == 0x0160 || c == 0xF800 || c == 0xFFFF;
    }
  EXPECT_EQ(button_pixels, 0);
  EXPECT_TRUE(LooksActive(*gInterfaceMenu.Buttons[0]));  // back on the main menu's button
}

}  // namespace
