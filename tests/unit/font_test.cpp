// Text on the panel: string extents, return values, gap columns, characters
// outside the font and transparent writing.
#include <gtest/gtest.h>

#include <string>

#include "Font.h"
#include "gui_fixture.h"

namespace {

constexpr uint16_t kInk = 0xFFE0;
constexpr uint16_t kBack = 0x324B;

class FontTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    LCD_SetTextColor(kInk);
    LCD_SetBackColor(kBack);
  }
};

struct Extent {
  const char* name;
  const FONT_INFO* font;
  const char* text;
  uint16_t x, y;
  uint16_t returned;  // the X after the last gap
  int glyph_rows;     // rows every glyph column paints
  int gap_rows;       // rows every gap column paints
};

// Every opaque string paints a solid box from its X to the returned X - 1.
const Extent kExtents[] = {
    {"times_Ab", &timesNewRoman12ptFontInfo, "Ab", 100, 50, 122, 15, 15},
    {"times_digits", &timesNewRoman12ptFontInfo, "0123456789", 20, 100, 100, 15, 15},
    {"times_W", &timesNewRoman12ptFontInfo, "W", 0, 0, 17, 15, 15},
    {"arial_digits", &arialUnicodeMS_16ptFontInfo, "0123456789", 20, 100, 147, 24, 25},
    {"arial_W", &arialUnicodeMS_16ptFontInfo, "W", 300, 200, 322, 24, 25},
    {"lucida_digits", &lucidaConsole10ptFontInfo, "0123456789", 20, 100, 97, 12, 12},
    {"lucida_W", &lucidaConsole10ptFontInfo, "W", 390, 228, 400, 12, 12},
    {"char_127_alone", &timesNewRoman12ptFontInfo, "\x7f", 100, 50, 102, 0, 15},
};

TEST_F(FontTest, OpaqueStringsCoverTheirBoxAndReturnTheNextX) {
  for (const Extent& e : kExtents) {
    SCOPED_TRACE(e.name);
    LCD_FillScreen(kFill);
    LCD_SetFont(e.font);
    ASSERT_EQ(LCD_PutStrig(e.x, e.y, 0, e.text), e.returned);

    const int top = e.y + std::max(e.glyph_rows, e.gap_rows) - 1;
    int outside = 0, missing = 0;
    for (const auto& [x, y] : changed())
      if (x < e.x || x >= e.returned || y < e.y || y > top) ++outside;
    for (int x = e.x; x < e.returned; ++x)
      for (int y = e.y; y < e.y + std::min(e.glyph_rows, e.gap_rows); ++y)
        if (at(x, y) == kFill) ++missing;
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(missing, 0);
  }
}

TEST_F(FontTest, GapColumnsAreBackgroundAndOneRowTallerThanA16PointGlyph) {
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_PutStrig(100, 50, 0, "Ab");
  for (int x : {111, 112, 120, 121})
    for (int y = 50; y <= 64; ++y) ASSERT_EQ(at(x, y), kBack) << x << "," << y;

  // "1" is 7 columns: glyph X 20..26, gap 27..28; the row above the glyphs
  // (Y 124) is painted in the gap columns only.
  LCD_SetFont(&arialUnicodeMS_16ptFontInfo);
  EXPECT_EQ(LCD_PutStrig(20, 100, 0, "1"), 29);
  for (int x = 20; x <= 26; ++x) EXPECT_EQ(at(x, 124), kFill) << x;
  EXPECT_EQ(at(27, 124), kBack);
  EXPECT_EQ(at(28, 124), kBack);
}

TEST_F(FontTest, EmptyStringReturnsItsXAndDrawsNothing) {
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  const uint64_t before = pixels_taken();
  EXPECT_EQ(LCD_PutStrig(123, 45, 0, ""), 123);
  EXPECT_EQ(pixels_taken(), before);
}

TEST_F(FontTest, Character127IsOutsideTheFont) {
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  const uint64_t before = pixels_taken();
  EXPECT_EQ(LCD_DrawChar(100, 50, 0, '\x7f'), 0);
  EXPECT_EQ(LCD_DrawChar(100, 50, 0, '\x1f'), 0);
  EXPECT_EQ(pixels_taken(), before);

  // Transparent: only the advance remains.
  EXPECT_EQ(LCD_PutStrig(100, 50, 1, "\x7f"), 102);
  EXPECT_EQ(pixels_taken(), before);

  // Opaque: the two gap columns, 15 rows each, in the background colour.
  EXPECT_EQ(LCD_PutStrig(100, 50, 0, "\x7f"), 102);
  EXPECT_EQ(pixels_taken(), before + 30);
  const auto painted = changed();
  EXPECT_EQ(painted.size(), 30u);
  for (const auto& [x, y] : painted) {
    EXPECT_TRUE(x == 100 || x == 101) << x;
    EXPECT_EQ(at(x, y), kBack);
  }
}

TEST_F(FontTest, TransparentTextWritesExactlyTheInkOfTheOpaqueText) {
  const FONT_INFO* fonts[] = {&arialUnicodeMS_16ptFontInfo, &timesNewRoman12ptFontInfo,
                              &lucidaConsole10ptFontInfo};
  for (const FONT_INFO* f : fonts) {
    SCOPED_TRACE(f->Height);
    LCD_FillScreen(kFill);
    LCD_SetFont(f);
    const char* text = "Ab 09W%";
    const uint16_t end_opaque = LCD_PutStrig(10, 20, 0, text);
    uint64_t before = pixels_taken();
    const uint16_t end_transparent = LCD_PutStrig(10, 120, 1, text);
    EXPECT_EQ(end_transparent, end_opaque);

    size_t ink = 0;
    for (int x = 10; x < end_opaque; ++x) {
      for (int y = 0; y < 30; ++y) {
        const bool opaque_ink = at(x, 20 + y) == kInk;
        const uint16_t t = at(x, 120 + y);
        ink += opaque_ink;
        ASSERT_EQ(t, opaque_ink ? kInk : kFill) << x << "," << 120 + y;
      }
    }
    EXPECT_GT(ink, 0u);
    EXPECT_EQ(pixels_taken() - before, ink);  // no background pixel was written at all

    before = pixels_taken();
    EXPECT_EQ(LCD_PutStrig(200, 200, 1, " "), 204);
    EXPECT_EQ(pixels_taken(), before);
  }
}

TEST_F(FontTest, NoFontOrNoStringDrawsNothingAndReturnsZero) {
  const uint64_t before = pixels_taken();
  EXPECT_EQ(LCD_PutStrig(100, 50, 0, "Ab"), 0);
  EXPECT_EQ(LCD_DrawChar(100, 50, 0, 'A'), 0);
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  EXPECT_EQ(LCD_PutStrig(100, 50, 0, nullptr), 0);
  EXPECT_EQ(pixels_taken(), before);
}

TEST_F(FontTest, ColourStringLeavesItsColourAsTheTextColour) {
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  EXPECT_EQ(LCD_PutColorStrig(30, 40, 1, "W", 0xF800), 40);
  EXPECT_EQ(LCD_GetTextColor(), 0xF800);
  size_t red = 0;
  for (const auto& [x, y] : changed()) {
    EXPECT_EQ(at(x, y), 0xF800);
    ++red;
  }
  EXPECT_GT(red, 0u);
}

TEST_F(FontTest, OpaqueTextAddressesEachColumnOnceAndStreamsItsPixels) {
  // Per column: four register writes and the pixel-memory index (9 bytes),
  // then 15 pixels of two bytes. "Ab" is 11 + 7 glyph columns and 4 gap columns.
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  const uint64_t before = board_.lcd().bytes();
  LCD_PutStrig(100, 50, 0, "Ab");
  EXPECT_EQ(board_.lcd().bytes() - before, 22u * (9 + 30));
}

// The one-letter string "x" of the 10-point font covers 8 columns (glyph and
// gap) and returns 108; the committed table has the glyph itself 8 wide.
TEST_F(FontTest, TenPointXCoversEightColumnsWithItsGap) {
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  EXPECT_EQ(LCD_PutStrig(100, 50, 0, "x"), 108);
  for (const auto& [x, y] : changed()) {
    EXPECT_TRUE(x >= 100 && x <= 107 && y >= 50 && y <= 61) << x << "," << y;
  }
  EXPECT_EQ(changed().size(), 8u * 12);
}

}  // namespace
