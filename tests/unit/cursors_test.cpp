// Cursors and indicators: erasers that restore the grid, the width change of
// the trace area, the battery gauge, the frame rate, the time-out box and the
// colour picker.
#include <algorithm>
#include <cmath>

#include "Clip.h"
#include "GUI_elements.h"
#include "Graphics_Primitive.h"
#include "Measurments.h"
#include "Trig_Menu.h"
#include "colors_5-6-5.h"
#include "hx8352.h"
#include "ui_fixture.h"

namespace {

// The trace area as the main screen draws it, without buttons or markers.
class CursorTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    LCD_FillScreen(globalBackColor);
    LCD_SetGraphicsColor(kBack);
    LCD_DrawFillRect(leftLimit, lowerLimit + 5, rightLimit, upperLimit - 5, 1, Active_BorderColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    before_ = fb();
  }
  // Pixels of row y (or column x) that differ from the picture before.
  int ChangedInRow(int y) {
    int n = 0;
    for (int x = 0; x < board::Framebuffer::kWidth; x++) n += at(x, y) != before_.at(x, y);
    return n;
  }
  int ChangedInColumn(int x) {
    int n = 0;
    for (int y = 0; y < board::Framebuffer::kHeight; y++) n += at(x, y) != before_.at(x, y);
    return n;
  }
  // The first few pixels that differ from `ref`, empty when none does.
  std::string Differences(const board::Framebuffer& ref) {
    std::string out;
    int n = 0;
    for (int y = 0; y < board::Framebuffer::kHeight; y++) {
      for (int x = 0; x < board::Framebuffer::kWidth; x++) {
        if (at(x, y) == ref.at(x, y)) continue;
        if (n++ < 8) {
          char buf[48];
          std::snprintf(buf, sizeof buf, "(%d,%d) %04x not %04x; ", x, y, at(x, y), ref.at(x, y));
          out += buf;
        }
      }
    }
    return n ? out + std::to_string(n) + " pixels" : out;
  }
  board::Framebuffer before_;
};

TEST_F(CursorTest, ErasingALevelLineThroughTheCentreLinePutsTheGridBack) {
  // Row 145 carries a dotted grid row; column 205 is the vertical centre line.
  TrigCursorINFO level = {.Position = 145, .Color = 0xFFFF};
  pntTrigCursor = &level;
  Draw_Cursor_Trig_Line(1);
  EXPECT_EQ(at(12, 145), 0xFFFF);  // first dash: 12 to 18
  EXPECT_EQ(at(18, 145), 0xFFFF);
  EXPECT_EQ(at(19, 145), before_.at(19, 145));
  EXPECT_EQ(at(202, 145), 0xFFFF);  // dash 202 to 208 covers the centre line
  EXPECT_EQ(at(205, 145), 0xFFFF);
  Draw_Cursor_Trig_Line(0);
  EXPECT_EQ(ChangedInRow(145), 0);
  EXPECT_EQ(at(205, 145), kGrid);
  EXPECT_EQ(at(30, 145), kGrid);  // dotted row: 25k + 5 and every 5 columns
  EXPECT_EQ(at(35, 145), kGrid);
  EXPECT_EQ(at(31, 145), kBack);
}

TEST_F(CursorTest, ALevelLineLeavesAMenuWindowAlone) {
  // A window whose left edge cuts the dash from 52 to 58.
  ASSERT_EQ(Set_New_ClipObject(55, 100, 150, 160, IN_OBJECT, 4), SUCCESS);
  LCD_ClearArea(55, 100, 150, 160, 0x1234);
  before_ = fb();
  TrigCursorINFO level = {.Position = 130, .Color = 0xFFFF};
  pntTrigCursor = &level;
  Draw_Cursor_Trig_Line(1);
  EXPECT_EQ(at(52, 130), 0xFFFF);
  EXPECT_EQ(at(54, 130), 0xFFFF);
  for (int x = 55; x <= 150; x++) EXPECT_EQ(at(x, 130), 0x1234) << x;
  EXPECT_EQ(at(152, 130), 0xFFFF);
  Draw_Cursor_Trig_Line(0);
  EXPECT_EQ(ChangedInRow(130), 0);
}

// Every cursor line the main loop draws, with and without menu windows in
// the way, paints exactly the pixels a pixel-by-pixel painter would (a dash
// that reaches into a window pixel by pixel, one clear of it whole; ticks
// regardless of windows), and marks every pixel it painted for both traces,
// so that a trace under a line is drawn again over it.
TEST_F(CursorTest, CursorLinesPaintTheirPixelsAndMarkThem) {
  struct Window {
    uint16_t x0, y0, x1, y1;
  };
  const struct {
    const char* what;
    std::vector<Window> windows;
  } cases[] = {
      {"no window", {}},
      {"a window cutting dashes and the position line",
       {{55, 100, 150, 160}}},
      {"two windows, one over the ticks", {{14, 10, 100, 108}, {290, 19, 371, 226}}},
  };
  TrigCursorINFO high = {.Position = 130, .Color = 0xFFFF};
  TrigCursorINFO low = {.Position = 61, .Color = 0x8960};
  trigPosX_cursor.Position = 60;
  const uint16_t meas[2] = {93, 300};
  for (const auto& c : cases) {
    uint8_t id = 4;
    for (const Window& w : c.windows) {
      ASSERT_EQ(Set_New_ClipObject(w.x0, w.y0, w.x1, w.y1, IN_OBJECT, id++), SUCCESS);
      LCD_ClearArea(w.x0, w.y0, w.x1, w.y1, 0x1234);
    }
    board::Framebuffer want = fb();
    auto hidden = [&](int x, int y) {
      for (const Window& w : c.windows)
        if (x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1) return true;
      return false;
    };
    // A dash from (x0, y0) to (x1, y1): whole when both ends are clear.
    auto dash = [&](int x0, int y0, int x1, int y1, uint16_t color) {
      const bool whole = !hidden(x0, y0) && !hidden(x1, y1);
      for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
          if (whole || !hidden(x, y)) want.set(x, y, color);
    };
    for (const TrigCursorINFO* l : {&high, &low})
      for (int a = leftLimit + 2; a < rightLimit - 7; a += 10) dash(a, l->Position, a + 6, l->Position, l->Color);
    const int x = trigPosX_cursor.Position;
    for (int t = x - 3; t <= x + 4; t++) {
      want.set(t, upperLimit - 4, 0xEBA0);
      want.set(t, lowerLimit + 4, 0xEBA0);
    }
    for (int y = lowerLimit + 6; y <= upperLimit - 7; y++)
      if (!hidden(x, y)) want.set(x, y, trigPosX_cursor.Color);
    for (const int m : meas) {
      for (int t = m - 2; t <= m + 3; t++)
        for (const int y : {upperLimit - 4, upperLimit - 5, lowerLimit + 5, lowerLimit + 4})
          want.set(t, y, 0xF800);
      for (int y = lowerLimit + 6; y < upperLimit - 10; y += 10) dash(m, y, m, y + 3, 0x8C71);
    }
    const board::Framebuffer was = fb();
    LCD_FlushMarks();
    for (uint16_t X = 0; X < kLcdColumns; X++) {  // forget the set-up's marks
      LCD_TakeMark(X, 1, 0, 255);
      LCD_TakeMark(X, 2, 0, 255);
    }
    pntTrigCursor = &high;
    Draw_Cursor_Trig_Line(1);
    pntTrigCursor = &low;
    Draw_Cursor_Trig_Line(1);
    DrawTrig_PosX(DRAW);
    for (const int m : meas) Draw_Cursor_Meas_Line(static_cast<uint16_t>(m), 1);
    EXPECT_EQ(Differences(want), "") << c.what;
    // Each column's marks reach every row painted in it.
    for (uint16_t X = 0; X < kLcdColumns; X++) {
      int lo = 256, hi = -1;
      for (int y = 0; y < board::Framebuffer::kHeight; y++)
        if (fb().at(X, y) != was.at(X, y)) lo = std::min(lo, y), hi = std::max(hi, y);
      for (int y = lo; y <= hi; y++) {
        if (fb().at(X, y) == was.at(X, y)) continue;
        // Taking a mark forgets it: ask for the single row, then mark it again.
        EXPECT_TRUE(LCD_TakeMark(X, 1, static_cast<uint16_t>(y), static_cast<uint16_t>(y)))
            << c.what << " column " << X << " row " << y;
        LCD_MarkRows(X, 0, 255, 1);
      }
    }
    for (uint8_t i = 4; i < id; i++) ASSERT_EQ(Clear_ClipObject(i), SUCCESS);
    LCD_ClearArea(0, 0, 399, 239, globalBackColor);
  }
}

TEST_F(CursorTest, TriggerPositionMarkerIsDrawnAndErasedWithTheGrid) {
  trigPosX_cursor.Position = 205;  // on the centre line
  DrawTrig_PosX(DRAW);
  EXPECT_EQ(at(202, upperLimit - 4), 0xEBA0);
  EXPECT_EQ(at(209, lowerLimit + 4), 0xEBA0);
  EXPECT_EQ(at(205, lowerLimit + 6), 0xF800);
  EXPECT_EQ(at(205, upperLimit - 7), 0xF800);
  EXPECT_EQ(at(205, upperLimit - 6), before_.at(205, upperLimit - 6));
  DrawTrig_PosX(CLEAR);
  EXPECT_EQ(ChangedInColumn(205), 0);
  EXPECT_EQ(ChangedInRow(upperLimit - 4), 0);
  EXPECT_EQ(ChangedInRow(lowerLimit + 4), 0);
}

TEST_F(CursorTest, MeasurementCursorErasePutsBackTheFrameAndTheGrid) {
  Draw_Cursor_Meas_Line(80, 1);
  EXPECT_EQ(at(78, upperLimit - 5), 0xF800);  // ticks on the frame row
  EXPECT_EQ(at(83, lowerLimit + 5), 0xF800);
  EXPECT_EQ(at(80, lowerLimit + 6), 0x8C71);  // dashes of four rows every ten
  EXPECT_EQ(at(80, lowerLimit + 9), 0x8C71);
  EXPECT_EQ(at(80, lowerLimit + 10), before_.at(80, lowerLimit + 10));
  Draw_Cursor_Meas_Line(80, 0);
  for (int x = 75; x <= 85; x++) EXPECT_EQ(ChangedInColumn(x), 0) << x;
}

TEST_F(CursorTest, NarrowingTheAreaMovesTheGridAndWideningRestoresIt) {
  Change_horizontal_size(304);
  EXPECT_EQ(rightLimit, 304);
  EXPECT_EQ(activeAreaGrid.CenterX, 157);
  EXPECT_EQ(activeAreaGrid.Width, 294);
  EXPECT_EQ(shift, 7);
  EXPECT_EQ(at(157, 60), kGrid);  // new vertical centre line
  EXPECT_EQ(at(132, 45), kGrid);  // dot of the line at 25k + 7
  EXPECT_EQ(at(205, 60), kBack);  // old centre line gone
  EXPECT_EQ(at(130, 45), kBack);  // old dot gone
  EXPECT_EQ(Verify_Grid_Match(132, 45), kGrid);
  EXPECT_EQ(Verify_Grid_Match(130, 45), kBack);

  Change_horizontal_size(399);
  EXPECT_EQ(activeAreaGrid.CenterX, 205);
  EXPECT_EQ(activeAreaGrid.Width, 389);
  EXPECT_EQ(shift, 5);
  EXPECT_EQ(Differences(before_), "");
}

TEST_F(CursorTest, WideningErasesTheMeasurementCursorColumns) {
  Change_horizontal_size(304);
  const board::Framebuffer narrow = fb();
  measCursor1 = 57;  // on a grid column of the narrow area
  Draw_Cursor_Meas_Line(measCursor1, 1);
  Draw_Cursor_Meas_Line(measCursor2, 1);
  // Closing the panel erases the cursors first, then the area widens.
  Draw_Cursor_Meas_Line(measCursor1, 0);
  Draw_Cursor_Meas_Line(measCursor2, 0);
  EXPECT_EQ(Differences(narrow), "");
  Change_horizontal_size(399);
  EXPECT_EQ(Differences(before_), "");
}

class BatteryTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    LCD_FillScreen(globalBackColor);
    Draw_Batt(100, 0);
  }
  // Filled columns of the gauge: body columns 373 to 398 not in the background.
  int Filled() {
    int n = 0;
    for (int x = 373; x <= 398; x++) n += at(x, upperLimit + 4) != globalBackColor;
    return n;
  }
};

TEST_F(BatteryTest, FrameIsDrawnOnceInWhite) {
  EXPECT_EQ(at(368, 227), 0xFFFF);  // tip (368, 227)-(372, 232)
  EXPECT_EQ(at(370, 232), 0xFFFF);
  EXPECT_EQ(at(372, 223), 0xFFFF);  // body (372, 223)-(399, 236)
  EXPECT_EQ(at(399, 236), 0xFFFF);
  EXPECT_EQ(at(385, 236), 0xFFFF);
  EXPECT_EQ(at(372, 229), globalBackColor);  // the body opens toward the tip
  EXPECT_EQ(at(369, 229), globalBackColor);
}

TEST_F(BatteryTest, LevelsFillQuarterPercentColumnsFromTheRight) {
  struct Case {
    uint8_t level;
    int filled;
  };
  const Case cases[] = {{100, 25}, {255, 25}, {99, 24}, {3, 0}, {4, 1}, {50, 12}, {1, 0}};
  for (const Case& c : cases) {
    Draw_Batt(c.level, 1);
    EXPECT_EQ(Filled(), c.filled) << int(c.level);
    EXPECT_EQ(at(373, upperLimit + 4), globalBackColor);
  }
}

TEST_F(BatteryTest, TheFillShadesFromBlueToRed) {
  Draw_Batt(100, 1);
  // s = 31 / 25 = 1: colour = M256_Colors[150 + row] + 2047 i - 32 (i / 2).
  EXPECT_EQ(at(374, 224), 0x041F);
  EXPECT_EQ(at(374, 235), 0x01FF);
  EXPECT_EQ(at(375, 224), 0x0C1E);
  EXPECT_EQ(at(376, 224), 0x13FD);
  EXPECT_EQ(at(398, 224), 0xC287);
  EXPECT_EQ(at(374, 223), 0xFFFF);  // frame rows untouched
  EXPECT_EQ(at(374, 236), 0xFFFF);
  Draw_Batt(100, 1);
  Draw_Batt(96, 1);  // 25 to 24 columns
  EXPECT_EQ(Filled(), 24);
  EXPECT_EQ(at(375, 224), 0x041F);
}

TEST_F(UiTest, FrameRateShowsAtMostNinetyNine) {
  LCD_FillScreen(globalBackColor);
  ShowFPS(99);
  const board::Framebuffer ninety_nine = fb();
  LCD_FillScreen(globalBackColor);
  ShowFPS(88);
  show_FPS_flag = 1;
  ShowFPS(150);  // erases "88", writes "99"
  EXPECT_TRUE(fb() == ninety_nine);
  EXPECT_EQ(show_FPS_flag, 0);
  ShowFPS(7);
  EXPECT_FALSE(fb() == ninety_nine);
}

TEST_F(UiTest, TimeoutBoxBlinksOnRepeatedSet) {
  LCD_FillScreen(globalBackColor);
  const FlagStatus calls[] = {SET, SET, SET, RESET};
  const uint16_t corner[] = {0xF800, globalBackColor, 0xF800, globalBackColor};
  for (int i = 0; i < 4; i++) {
    IndicateTrigTimeout(calls[i]);
    EXPECT_EQ(at(314, 235), corner[i]) << i;
    EXPECT_EQ(at(304, 225), corner[i]) << i;
    EXPECT_EQ(TrigTimeoutState, i % 2 == 0 ? SET : RESET);
  }
}

TEST_F(UiTest, ColourPickerShowsTheTableAndMovesItsMarker) {
  LCD_FillScreen(globalBackColor);
  Init_COLOR_Mn(200, 180, 128, 16, M256_Colors);
  EXPECT_EQ(Get_State_COLOR_Mn(), DRAW);
  EXPECT_EQ(ColorMn.ColorCoeff, 2);
  EXPECT_EQ(at(200, 180), 0xF801);  // entry 0
  EXPECT_EQ(at(221, 195), 0xFFE0);  // entry 42
  EXPECT_EQ(Verify_Clip_Point(199, 179), SET);
  EXPECT_EQ(Verify_Clip_Point(328, 196), SET);

  uint16_t colour = 0x5555;
  Change_COLOR_Mn_Position(128, &colour);  // one past the strip
  EXPECT_EQ(colour, 0x5555);
  Change_COLOR_Mn_Position(43, &colour);
  EXPECT_EQ(colour, 0x07E0);  // entry 86
  EXPECT_EQ(at(243, 185), 0x0000);
  Change_COLOR_Mn_Position(44, &colour);
  EXPECT_EQ(colour, 0x07E1);        // entry 88
  EXPECT_EQ(at(243, 185), 0x07E0);  // old marker column back in its colour
  EXPECT_EQ(at(244, 185), 0x0000);

  Clear_COLOR_Mn();
  EXPECT_EQ(Get_State_COLOR_Mn(), CLEAR);
  EXPECT_EQ(Verify_Clip_Point(250, 185), RESET);
  EXPECT_EQ(at(250, 185), Active_BackColor);
  Change_COLOR_Mn_Position(10, &colour);  // no strip: nothing
  EXPECT_EQ(colour, 0x07E1);
}

}  // namespace

// The sine of the time-scale bar is computed without the C library; every
// pixel must land where sinf puts it, for the bar and for other shapes
// (zero crossings, where a rounding error flips the row, included).
TEST_F(UiTest, SineCurveMatchesTheLibrarySine) {
  struct Shape {
    uint16_t x0, y0, x1, y1;
    float periods;
  };
  const Shape shapes[] = {{111, 228, 299, 237, 10}, {0, 20, 399, 220, 10}, {5, 100, 105, 140, 3},
                          {20, 30, 330, 90, 7.5f},  {50, 60, 250, 61, 1},  {0, 0, 399, 239, 25}};
  for (const Shape& s : shapes) {
    LCD_FillScreen(0);
    LCD_Draw_SIN(s.x0, s.y0, s.x1, s.y1, s.periods, 0xF800);
    const int width = s.x1 - s.x0, amplitude = (s.y1 - s.y0) / 2, mid = s.y0 + amplitude;
    const float k = 2.0f * 3.14159265f * s.periods / static_cast<float>(width);
    for (int x = s.x0; x < s.x1; ++x) {
      const float y = std::sin(k * static_cast<float>(x - s.x0)) * static_cast<float>(amplitude) +
                      static_cast<float>(mid);
      const int row = static_cast<int>(y);
      EXPECT_EQ(at(x, row), 0xF800) << "x " << x << ", shape from x " << s.x0;
      int drawn = 0;
      for (int r = 0; r < 240; ++r) drawn += at(x, r) == 0xF800;
      EXPECT_EQ(drawn, 1) << "x " << x;
    }
  }
}
