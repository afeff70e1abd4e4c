// The level, position and measurement lines of every pass over moving traces:
// repainted only where something painted over them, they show what painting
// them whole every pass shows, whatever opens, closes or moves around them.
#include <random>
#include <vector>

#include "Clip.h"
#include "EPM570.h"
#include "GUI_elements.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "lcd_fixture.h"
#include "main.h"

namespace {

constexpr uint16_t kWindow = 0x07E0;  // what a menu would paint in its window

class CursorLinesTest : public LcdTest {
 protected:
  void SetUp() override {
    LcdTest::SetUp();
    gChannel_B.EN = 1;
    pnt_gOSC_MODE->Condition = 0;  // the traces drawn from DATA, no capture
  }

  // Every line painted whole, in the order the pass paints them.
  static void PaintLinesWhole() {
    volatile OscMode_Type_Def& mode = *pnt_gOSC_MODE;
    if (mode.oscSync != 0) {
      SetActiveTrigCursor(&Height_Y_cursor);
      Draw_Cursor_Trig_Line(1);
      if (mode.oscSyncMode == 2 || mode.oscSyncMode == 3) {
        SetActiveTrigCursor(&Low_Y_cursor);
        Draw_Cursor_Trig_Line(1);
      }
      DrawTrig_PosX(DRAW);
    }
    if (mode.autoMeasurments == 1) {
      Draw_Cursor_Meas_Line(measCursor1, 1);
      Draw_Cursor_Meas_Line(measCursor2, 1);
    }
  }

  // Sixty passes of lines and traces; the lines painted whole each pass when
  // `whole`, else as the pass paints them.
  std::vector<board::Framebuffer> Run(bool whole, unsigned seed) {
    std::vector<board::Framebuffer> frames;
    LCD_FillScreen(globalBackColor);
    LCD_ClearArea(leftLimit + 1, lowerLimit + 1, rightLimit - 1, upperLimit - 1, Active_BackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    for (CH_INFO* ch : {&INFO_A, &INFO_B}) {
      std::fill(std::begin(ch->OldData_PointsFlag), std::end(ch->OldData_PointsFlag), DISABLE);
      std::fill(std::begin(ch->visDATA), std::end(ch->visDATA), 0);
    }
    INFO_A.Position = 128;
    INFO_B.Position = 100;
    volatile OscMode_Type_Def& mode = *pnt_gOSC_MODE;
    mode.oscSync = 1;
    mode.oscSyncMode = 0;
    mode.autoMeasurments = 0;
    Height_Y_cursor.Position = 128;  // along trace A
    Low_Y_cursor.Position = 96;
    trigPosX_cursor.Position = 60;
    measCursor1 = 101;
    measCursor2 = 250;
    SetActiveTrigCursor(&Height_Y_cursor);
    std::mt19937 rng(seed);
    int shift[2] = {0, 0};
    const uint16_t w[4] = {40, 90, 200, 170};  // a window over lines and traces
    for (int pass = 0; pass < 60; ++pass) {
      if (pass % 20 == 0) {
        InterpolationMODE = static_cast<uint8_t>(pass / 20);
        changeInterpolation(InterpolationMODE);
      }
      for (int k = 0; k < 2; ++k) {
        // Mostly still and nearly flat, a few columns moving, now and then
        // the whole trace moving a few rows up or down for good.
        if (pass % 7 == 0) shift[k] = static_cast<int>(rng() % 9) - 4;
        CH_INFO& ch = k == 0 ? INFO_A : INFO_B;
        for (int i = 0; i < 800; ++i) {
          const int base = k == 0 ? (i / 40) % 5 - 2 : 10 - (i / 30) % 20;
          ch.DATA[i] = static_cast<int8_t>(base + shift[k] + (rng() % 25 == 0 ? rng() % 7 : 0));
        }
      }
      switch (pass) {
        case 17:  // the window modes bring the low level
          mode.oscSyncMode = 2;
          break;
        case 22:  // a level moved as its menu moves it
          SetActiveTrigCursor(&Height_Y_cursor);
          Draw_Cursor_Trig(0);
          Height_Y_cursor.Position = 131;
          Draw_Cursor_Trig(1);
          break;
        case 27:  // the position likewise
          DrawTrig_PosX(CLEAR);
          trigPosX_cursor.Position = 77;
          DrawTrig_PosX(DRAW);
          break;
        case 31:  // the panel's cursors come with the measurements
          mode.autoMeasurments = 1;
          break;
        case 33:  // a menu opens over them, and closes
          LCD_ClearArea(w[0], w[1], w[2], w[3], kWindow);
          Set_New_ClipObject(w[0], w[1], w[2], w[3], IN_OBJECT, 3);
          break;
        case 36:
          LCD_ClearArea(w[0], w[1], w[2], w[3], Active_BackColor);
          Clear_ClipObject(3);
          LCD_DrawGrid(&activeAreaGrid, DRAW);
          Update_Oscillogram();
          break;
        case 38:  // back to one level, as its menu leaves it
          mode.oscSyncMode = 0;
          SetActiveTrigCursor(&Low_Y_cursor);
          Draw_Cursor_Trig_Line(0);
          break;
        case 44:  // sync off and on again, as the menus do it
          Draw_Cursor_Trig(0);
          DrawTrig_PosX(CLEAR);
          mode.oscSync = 0;
          break;
        case 49:
          mode.oscSync = 1;
          SetActiveTrigCursor(&Height_Y_cursor);
          Draw_Cursor_Trig(1);
          break;
        default:
          break;
      }
      if (whole) {
        PaintLinesWhole();
      } else {
        UpdateAllCursors();
      }
      Processing_CH_A();
      Processing_CH_B();
      frames.push_back(board_.lcd().framebuffer());
    }
    mode.autoMeasurments = 0;
    mode.oscSync = 0;
    return frames;
  }
};

TEST_F(CursorLinesTest, RepairedWherePaintedOverTheyShowWhatPaintingThemWholeShows) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<board::Framebuffer> whole = Run(true, seed);
    const std::vector<board::Framebuffer> repaired = Run(false, seed);
    ASSERT_EQ(whole.size(), repaired.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      int differ = 0, first_x = -1, first_y = -1;
      for (int y = 0; y < board::Framebuffer::kHeight; ++y)
        for (int x = 0; x < board::Framebuffer::kWidth; ++x)
          if (whole[i].at(x, y) != repaired[i].at(x, y) && differ++ == 0) first_x = x, first_y = y;
      ASSERT_EQ(differ, 0) << "pass " << i << ", first at (" << first_x << ", " << first_y << ")";
    }
  }
}

}  // namespace
