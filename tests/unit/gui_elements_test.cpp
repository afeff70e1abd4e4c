// Buttons and the trace-area grid on the panel.
#include <gtest/gtest.h>

#include "Clip.h"
#include "Font.h"
#include "GUI_elements.h"
#include "gui_fixture.h"
#include "main.h"

namespace {

constexpr uint16_t kBack = 0x324B;
constexpr uint16_t kCaption = 0x001F;

// The base SetUp has to run first, as it brings up the LCD and paints the fill colour that
// changed() compares with. The background colour matters because an active button leaves it as the
// drawing colour.
class ButtonTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    LCD_SetBackColor(kBack);
    LCD_SetFont(&lucidaConsole10ptFontInfo);
  }
};

// Body limits are inclusive, and rows[0] belongs to body_y0. The normal body has 7 rows and leaves
// the last entry unused; the active one starts a pixel further left and lower and uses all 8. Each
// row adds 1 to every colour component below its maximum: 0x2104 is 4, 8, 4 and the next row,
// 0x2925, is 5, 9, 5.
struct Look {
  const char* name;
  uint8_t active;
  int body_x0, body_x1, body_y0, body_y1;
  uint16_t rows[8];  // gradient from the body's bottom row up
  uint16_t graphics_after;
};

// L 20, B 30, W 6, H 8; Color 0x2104, Active_Color 0xF7BE.
const Look kLooks[] = {
    {"normal", 0, 20, 25, 30, 36, {0x2104, 0x2925, 0x3146, 0x3967, 0x4188, 0x49A9, 0x51CA}, 0xFFFF},
    {"active",
     1,
     19,
     25,
     29,
     36,
     {0xF7BE, 0xFFDF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     kBack},
    {"other_value_is_normal",
     2,
     20,
     25,
     30,
     36,
     {0x2104, 0x2925, 0x3146, 0x3967, 0x4188, 0x49A9, 0x51CA},
     0xFFFF},
};

TEST_F(ButtonTest, BodyEdgesAndColoursInBothLooks) {
  for (const Look& look : kLooks) {
    SCOPED_TRACE(look.name);
    LCD_FillScreen(kFill);
    // The empty caption keeps text pixels out of the picture, yet the text colour must still end
    // up as the caption colour.
    btnINFO btn{20, 30, 6, 8, 0x2104, 0xF7BE, kCaption, "", nullptr};
    LCD_DrawButton(&btn, look.active);

    for (const auto& [x, y] : changed()) {
      const bool body =
          x >= look.body_x0 && x <= look.body_x1 && y >= look.body_y0 && y <= look.body_y1;
      // The white edge lies just outside the normal body, on column 19 and row 29. Any active
      // value other than 1 gets it.
      const bool white_edge =
          look.active != 1 && ((x == 19 && y >= 29 && y <= 35) || (y == 29 && x >= 19 && x <= 25));
      if (body) {
        EXPECT_EQ(at(x, y), look.rows[y - look.body_y0]) << x << "," << y;
      } else if (white_edge) {
        EXPECT_EQ(at(x, y), 0xFFFF) << x << "," << y;
      } else {
        ADD_FAILURE() << "stray pixel at " << x << "," << y;
      }
    }
    // The loop above sees only pixels that changed, so a gap in the body would pass it; this one
    // finds gaps.
    for (int x = look.body_x0; x <= look.body_x1; ++x)
      for (int y = look.body_y0; y <= look.body_y1; ++y) ASSERT_NE(at(x, y), kFill);
    if (look.active != 1) {
      for (int y = 29; y <= 35; ++y) EXPECT_EQ(at(19, y), 0xFFFF) << y;
      for (int x = 19; x <= 25; ++x) EXPECT_EQ(at(x, 29), 0xFFFF) << x;
      EXPECT_EQ(at(19, 36), kFill);  // the vertical edge stops a row short
    }
    EXPECT_EQ(LCD_GetGraphicsColor(), look.graphics_after);
    EXPECT_EQ(LCD_GetTextColor(), kCaption);
  }
}

// From L 20 and B 30 the caption starts at L + 5, B + 1 in the normal look and at L + 3, B - 1 in
// the active look, so it shifts two pixels left and down when pressed.
TEST_F(ButtonTest, CaptionSitsAtItsLookPosition) {
  struct Case {
    uint8_t active;
    uint16_t x, y;
  } cases[] = {{0, 25, 31}, {1, 23, 29}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.active));
    // The caption alone, transparent, where the button should put it.
    LCD_FillScreen(kFill);
    LCD_SetTextColor(kCaption);
    LCD_PutStrig(c.x, c.y, 1, "Ab");
    const auto expected = changed();

    LCD_FillScreen(kFill);
    // Both button colours are 0x2104, whose gradient never equals the caption colour, so the
    // caption can be picked out by colour alone.
    btnINFO btn{20, 30, 6, 8, 0x2104, 0x2104, kCaption, "Ab", nullptr};
    LCD_DrawButton(&btn, c.active);
    std::set<std::pair<int, int>> caption;
    for (const auto& p : changed())
      if (at(p.first, p.second) == kCaption) caption.insert(p);
    EXPECT_EQ(caption, expected);
  }
}

// A normal body runs from B to B + H - 2, which is empty for H 1 and leaves just the white bottom
// edge. The active body starts at B - 1 and so keeps one row, on the same seven pixels but in the
// active colour.
TEST_F(ButtonTest, HeightOneHasNoBodyWhenNormalAndOneRowWhenActive) {
  btnINFO btn{20, 30, 6, 1, 0x2104, 0xF7BE, kCaption, "", nullptr};
  LCD_DrawButton(&btn, 0);
  std::set<std::pair<int, int>> edge;
  for (int x = 19; x <= 25; ++x) edge.insert({x, 29});
  EXPECT_EQ(changed(), edge);
  for (const auto& [x, y] : edge) EXPECT_EQ(at(x, y), 0xFFFF);

  LCD_FillScreen(kFill);
  LCD_DrawButton(&btn, 1);
  EXPECT_EQ(changed(), edge);
  for (const auto& [x, y] : edge) EXPECT_EQ(at(x, y), 0xF7BE);
}

// A component that starts at 0 stays 0, and one at its maximum stays there while the others go on.
// From 0x2104, red and blue are full at row 27 (0xFC7F) and green, which has 63 steps, at row 55
// (0xFFFF).
TEST_F(ButtonTest, GradientBrightensUnsaturatedComponentsOnly) {
  struct Entry {
    int row;
    uint16_t colour;
  };
  struct Case {
    uint16_t start;
    Entry entries[4];
  } cases[] = {
      {0x2104, {{1, 0x2925}, {27, 0xFC7F}, {28, 0xFC9F}, {55, 0xFFFF}}},
      {0xF7BE, {{0, 0xF7BE}, {1, 0xFFDF}, {2, 0xFFFF}, {99, 0xFFFF}}},
      {0x0020, {{1, 0x0040}, {61, 0x07C0}, {62, 0x07E0}, {99, 0x07E0}}},
      {0x0801, {{29, 0xF01E}, {30, 0xF81F}, {31, 0xF81F}, {99, 0xF81F}}},
      {0xF800, {{0, 0xF800}, {1, 0xF800}, {50, 0xF800}, {99, 0xF800}}},
      {0x0000, {{0, 0x0000}, {1, 0x0000}, {50, 0x0000}, {99, 0x0000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // A normal body of 100 rows, Y 20 to 119.
    btnINFO btn{100, 20, 2, 101, c.start, 0, kCaption, "", nullptr};
    // No repaint is needed between cases, because each button covers the same body completely.
    LCD_DrawButton(&btn, 0);
    for (const Entry& e : c.entries) {
      EXPECT_EQ(at(100, 20 + e.row), e.colour) << "row " << e.row;
      EXPECT_EQ(at(101, 20 + e.row), e.colour) << "row " << e.row;
    }
    EXPECT_EQ(at(100, 120), kFill);
  }
}

TEST_F(ButtonTest, LeavesTheWindowAtTheFullScreen) {
  // Leaves a small window open, so the check fails if the button does not reset it.
  LCD_SetArea(50, 50, 60, 60);
  btnINFO btn{20, 30, 6, 8, 0x2104, 0xF7BE, kCaption, "", nullptr};
  LCD_DrawButton(&btn, 1);
  EXPECT_EQ(board_.lcd().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
}

// The trace area's grid against the colour the erasers put back.
class GridTest : public PanelTest {
 protected:
  static constexpr uint16_t kArea = 0x324B;
  void SetUp() override {
    PanelTest::SetUp();
    // Replaces the fixture's fill with the trace area's background, which is also the colour a
    // pixel between grid points must keep.
    LCD_FillScreen(kArea);
    LCD_SetBackColor(kArea);
  }
  void set_width(uint16_t right, uint16_t center_x, uint16_t width, uint8_t phase) {
    rightLimit = right;
    activeAreaGrid.CenterX = center_x;
    activeAreaGrid.Width = width;
    shift = phase;
  }
};

// In both rows used below, Width is rightLimit - 10 and CenterX is the middle between 10 and
// rightLimit: 304 gives 294 and 157, and 399 gives 389 and 205 after rounding up.
struct AreaWidth {
  uint16_t rightLimit, CenterX, Width;
  uint8_t shift;
  uint64_t dropped;  // dots the grid puts beyond the panel's last column
};

TEST_F(GridTest, PaintsExactlyTheGridPointsOfTheTraceArea) {
  const AreaWidth widths[] = {{399, 205, 389, 5, 8}, {304, 157, 294, 7, 0}};
  for (const AreaWidth& w : widths) {
    SCOPED_TRACE(w.rightLimit);
    // Without this the dots of the previous width would count as painted points of the next one.
    LCD_FillScreen(kArea);
    set_width(w.rightLimit, w.CenterX, w.Width, w.shift);
    const uint64_t dropped = board_.lcd().dropped();
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    EXPECT_EQ(board_.lcd().dropped() - dropped, w.dropped);

    int mismatches = 0;
    for (int x = leftLimit + 1; x < rightLimit; ++x) {
      for (int y = 20; y <= 220; ++y) {
        const bool painted = at(x, y) == 0x0000;
        const bool grid_point = Verify_Grid_Match(x, y) == activeAreaGrid.Color;
        // The counter goes up only on a mismatch, so the first five are reported one by one while
        // all of them still count in the final check.
        if (painted != grid_point && mismatches++ < 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") painted " << painted << ", grid point "
                        << grid_point;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(GridTest, OuterDottedRowsReachBeyondTheGridLimits) {
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  for (int y = 0; y < 240; ++y) {
    // The dotted rows lie 25 apart on both sides of 120. Row 120 is the solid centre line: it is
    // missing at X 10, where the dotted rows begin, but reaches X 399, where they have no dot.
    const bool row =
        y == 20 || y == 45 || y == 70 || y == 95 || y == 145 || y == 170 || y == 195 || y == 220;
    EXPECT_EQ(at(10, y), row ? 0x0000 : kArea) << y;
    EXPECT_EQ(at(399, y), y == 120 ? 0x0000 : kArea) << y;
    for (int x = 0; x < 10; ++x) ASSERT_EQ(at(x, y), kArea) << x << "," << y;
  }
  EXPECT_EQ(at(30, 25), 0x0000);
  EXPECT_EQ(at(380, 215), 0x0000);
  EXPECT_EQ(at(395, 220), 0x0000);
}

TEST_F(GridTest, ClearRepaintsTheSamePixelsInTheBackgroundColour) {
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  // A copy is needed, since fb() returns a reference to the live picture that the next drawing
  // changes.
  board::Framebuffer drawn = fb();
  LCD_SetBackColor(0x07E0);
  LCD_DrawGrid(&activeAreaGrid, CLEAR);
  EXPECT_EQ(LCD_GetGraphicsColor(), 0x07E0);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 400; ++x) {
      // Only pixels the first pass painted may take the new colour; the rest must keep the old
      // background.
      const uint16_t want = drawn.at(x, y) == 0x0000 ? 0x07E0 : kArea;
      wrong += at(x, y) != want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(GridTest, KeepsOutOfARegisteredWindow) {
  // The window has to be registered before the grid is drawn, since clipping happens while
  // drawing. Its limits are inclusive, and the one pixel excepted below is where the centre line
  // meets its left edge.
  ASSERT_EQ(Set_New_ClipObject(150, 100, 250, 150, IN_OBJECT, 1), SUCCESS);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  for (int x = 150; x <= 250; ++x)
    for (int y = 100; y <= 150; ++y)
      if (!(x == 150 && y == 120)) ASSERT_EQ(at(x, y), kArea) << x << "," << y;
  // The centre lines run up to the window's edge.
  for (int x = 11; x <= 150; ++x) EXPECT_EQ(at(x, 120), 0x0000) << x;
  // The vertical centre line stops one row before the window, at Y 99, while the horizontal one
  // also paints the edge column 150.
  for (int y = 20; y <= 99; ++y) EXPECT_EQ(at(205, y), 0x0000) << y;
  // Dots outside it are all there.
  EXPECT_EQ(at(130, 125), 0x0000);
  EXPECT_EQ(at(280, 125), 0x0000);
  EXPECT_EQ(at(205, 155), 0x0000);
  int stray = 0;
  // Checks for extra pixels only, because the grid points inside the window are missing on
  // purpose.
  for (int y = 20; y <= 220; ++y)
    for (int x = 11; x < 399; ++x) stray += at(x, y) == 0x0000 && Verify_Grid_Match(x, y) != 0x0000;
  EXPECT_EQ(stray, 0);
}

}  // namespace
