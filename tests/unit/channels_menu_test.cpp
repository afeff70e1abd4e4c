// The channel menus through the menu framework: the picker strip, colours
// reaching the channel, its buttons and its marker, the marker following the
// offset.
#include <string>

#include "EPM570.h"
#include "Settings.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "chan_fixture.h"
#include "colors_5-6-5.h"

namespace {

class ChannelsMenuTest : public ChannelMenuTest {
 protected:
  void SetUp() override {
    ChannelMenuTest::SetUp();
    OpenChannelA();
    ASSERT_EQ(pMenu, &ChannelA_Menu);
    ASSERT_EQ(btn, &Offset_A);
  }
  // Button `index` of channel A's menu, reached with Up from "offset A".
  void Highlight(int index) {
    for (int i = 4; i > index; --i) Tap(KEY_UP);
    ASSERT_EQ(btn, ChannelA_Menu.Buttons[index]);
  }
  // The strip's 128 columns from x 269 (rightLimit - 130), `bottom` upward.
  void ExpectStrip(int bottom, const uint16_t* table, const std::string& what) {
    for (int i = 0; i < 128; ++i) {
      for (int y = bottom; y < bottom + 16; ++y)
        ASSERT_EQ(at(269 + i, y), table[2 * i]) << what << " column " << i << " row " << y;
    }
    // Nothing of it above or below.
    EXPECT_NE(at(269 + 5, bottom - 1), table[10]) << what;
    EXPECT_NE(at(269 + 5, bottom + 16), table[10]) << what;
  }
};

// Reaching a colour button shows its strip; with the trigger information
// line on, 20 rows lower.
TEST_F(ChannelsMenuTest, PickerStripRowsWithAndWithoutTheInformationLine) {
  Highlight(1);
  ASSERT_EQ(Get_State_COLOR_Mn(), DRAW);
  EXPECT_EQ(COLOR_Mn_Upper_Y, 203);
  ExpectStrip(202, M256_Colors, "trace colours");  // upperLimit - 24
  Tap(KEY_UP);                                     // "Text Color": the grey strip replaces it
  ExpectStrip(202, grayScalle, "label colours");

  Tap(KEY_DOWN);
  Tap(KEY_DOWN);  // "Auto Corr" removes the strip
  EXPECT_EQ(Get_State_COLOR_Mn(), CLEAR);
  for (int x = 268; x <= 397; ++x)
    for (int y = 201; y <= 219; ++y) ASSERT_EQ(at(x, y), Verify_Grid_Match(x, y)) << x << "," << y;

  TriggShowInfo.Status = ENABLE;
  Tap(KEY_UP);
  EXPECT_EQ(COLOR_Mn_Upper_Y, 183);
  ExpectStrip(182, M256_Colors,
              "under the information line");  // upperLimit - 44
  TriggShowInfo.Status = DISABLE;
}

// Up from the top button wraps to "offset A", past "Auto Corr": closing the
// menu from there must not leave the strip (and its clip object, which
// hides the traces under it) on the screen.
TEST_F(ChannelsMenuTest, ClosingTheMenuRemovesAShownStrip) {
  Highlight(0);
  ASSERT_EQ(Get_State_COLOR_Mn(), DRAW);
  Tap(KEY_UP);  // wraps to "offset A"
  ASSERT_EQ(btn, &Offset_A);
  Tap(KEY_DOWN);  // past the bottom button: the menu closes
  ASSERT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(Get_State_COLOR_Mn(), CLEAR);
  for (int x = 268; x <= 397; ++x)
    for (int y = 201; y <= 219; ++y) ASSERT_EQ(at(x, y), Verify_Grid_Match(x, y)) << x << "," << y;
}

TEST_F(ChannelsMenuTest, TraceColourReachesTraceButtonsAndMarker) {
  Highlight(1);
  Tap(KEY_RIGHT);
  const uint16_t c = M256_Colors[2];
  EXPECT_EQ(indxColorA, 1);
  EXPECT_EQ(INFO_A.Color, c);
  EXPECT_EQ(btnVDIV_A.Color, c);
  EXPECT_EQ(btnCHA_AC_DC.Color, c);
  EXPECT_EQ(btnVDIV_B.Color, 0x01E4);  // channel B's stay
  // The marker's tip row (Position + 1) in the new colour.
  EXPECT_EQ(at(2, INFO_A.Position + 1), c);
  // The strip marks column 1 in black.
  EXPECT_EQ(at(270, 210), 0x0000);
  // The button bodies are drawn from their Color (gradient at the left edge).
  EXPECT_NE(at(btnVDIV_A.Left + 1, btnVDIV_A.Lower + 8), 0x8960);

  // The next frame draws channel A's trace in it.
  board_.front_a().set_signal(board::Wave::Dc, 0, 0, 0);
  gChannel_B.EN = 0;
  Processing_CH_A();
  int in_new = 0;
  for (int x = leftLimit + 1; x < 250; ++x)
    for (int y = lowerLimit + 6; y <= upperLimit - 6; ++y)
      if (at(x, y) == c) ++in_new;
  EXPECT_GT(in_new, 200);
}

TEST_F(ChannelsMenuTest, LabelColourGoesToBothButtonsOnly) {
  Highlight(0);
  const uint16_t trace = INFO_A.Color;
  Tap(KEY_LEFT);
  EXPECT_EQ(indxTextColorA, 126);
  EXPECT_EQ(btnVDIV_A.Active_FontColor, grayScalle[252]);
  EXPECT_EQ(btnCHA_AC_DC.Active_FontColor, grayScalle[252]);
  EXPECT_EQ(INFO_A.Color, trace);
  EXPECT_EQ(btnVDIV_A.Color, 0x8960);
}

// Positions stop at the strip's ends.
TEST_F(ChannelsMenuTest, ColourPositionsStopAt0And127) {
  Highlight(0);
  Tap(KEY_RIGHT);
  EXPECT_EQ(indxTextColorA, 127);
  Tap(KEY_UP);  // wraps to "offset A"
  Tap(KEY_UP);
  Tap(KEY_UP);
  Tap(KEY_UP);  // "Color CH A"
  ASSERT_EQ(btn, &Color_A);
  Tap(KEY_LEFT);  // the built-in colour steps as column 0
  EXPECT_EQ(indxColorA, kNoColorColumn);
  EXPECT_EQ(INFO_A.Color, 0xDBE0);
}

// The markers follow the offset: the old one cleared, both redrawn.
TEST_F(ChannelsMenuTest, OffsetMovesTheMarker) {
  for (int i = 0; i < 21; ++i) Press(KEY_RIGHT);
  Release();
  ASSERT_EQ(INFO_A.Position, 214);
  EXPECT_EQ(at(2, 215), INFO_A.Color);  // the tip row is Position + 1
  EXPECT_EQ(at(2, 157), globalBackColor);
  EXPECT_EQ(at(2, INFO_B.Position + 1), INFO_B.Color);
}

}  // namespace
