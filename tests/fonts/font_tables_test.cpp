// Facts of the committed font tables that the screens and the string drawer rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "fonts.h"

namespace {

const FONT_CHAR_INFO& glyph(const FONT_INFO& f, char c) {
  return f.FontTable[static_cast<unsigned char>(c) - f.FirstChar];
}

// Bit (7 - r % 8) of byte r / 8 of the column, as the string drawer reads it.
bool ink(const FONT_INFO& f, char c, int column, int row) {
  const uint8_t byte = f.FontBitmaps[glyph(f, c).start + column * f.HeightBytes + row / 8];
  return (byte >> (7 - row % 8)) & 1;
}

bool column_has_ink(const FONT_INFO& f, char c, int column) {
  for (int row = 0; row < f.HeightBytes * 8; ++row)
    if (ink(f, c, column, row)) return true;
  return false;
}

// Lowest and highest row holding ink, -1 when blank.
int lowest_row(const FONT_INFO& f, char c) {
  for (int row = 0; row < f.HeightBytes * 8; ++row)
    for (int col = 0; col < glyph(f, c).width; ++col)
      if (ink(f, c, col, row)) return row;
  return -1;
}

int highest_row(const FONT_INFO& f, char c) {
  for (int row = f.HeightBytes * 8 - 1; row >= 0; --row)
    for (int col = 0; col < glyph(f, c).width; ++col)
      if (ink(f, c, col, row)) return row;
  return -1;
}

struct FontCase {
  const char* name;
  const FONT_INFO* font;
  const FONT_CHAR_INFO* descriptors;
  const uint8_t* bitmaps;
  int height, height_bytes, rows_drawn, min_width, max_width;
  const char* fixed;  // characters with a layout width, their ink centred rather than tight
};

const FontCase kFonts[] = {
    {"Arial16", &arialUnicodeMS_16ptFontInfo, arialUnicodeMS_16ptDescriptors,
     arialUnicodeMS_16ptBitmaps, 24, 3, 24, 2, 20, "0123456789W"},
    {"TimesNewRoman12", &timesNewRoman12ptFontInfo, timesNewRoman12ptDescriptors,
     timesNewRoman12ptBitmaps, 14, 2, 15, 1, 15, "0123456789W"},
    {"lucidaConsole10", &lucidaConsole10ptFontInfo, lucidaConsole10ptDescriptors,
     lucidaConsole10ptBitmaps, 11, 2, 12, 1, 8, "0123456789Wx"},
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class FontTableFacts : public testing::TestWithParam<FontCase> {};

TEST_P(FontTableFacts, HeaderDescribesTheCell) {
  const FontCase& c = GetParam();
  const FONT_INFO& f = *c.font;
  EXPECT_EQ(f.Height, c.height);
  EXPECT_EQ(f.HeightBytes, c.height_bytes);
  EXPECT_EQ(f.FirstChar, 32);
  EXPECT_EQ(f.LastChar, 126);
  EXPECT_EQ(f.FontSpace, 2);
  EXPECT_EQ(f.FontTable, c.descriptors);
  EXPECT_EQ(f.FontBitmaps, c.bitmaps);
}

TEST_P(FontTableFacts, GlyphsArePackedInCharacterOrder) {
  const FONT_INFO& f = *GetParam().font;
  EXPECT_EQ(f.FontTable[0].start, 0);
  for (int i = 1; i <= f.LastChar - f.FirstChar; ++i)
    EXPECT_EQ(f.FontTable[i].start,
              f.FontTable[i - 1].start + f.FontTable[i - 1].width * f.HeightBytes)
        << "character " << f.FirstChar + i;
}

TEST_P(FontTableFacts, WidthsSpanTheFontsRange) {
  const FontCase& c = GetParam();
  int lo = 1000, hi = 0;
  for (int i = 0; i <= c.font->LastChar - c.font->FirstChar; ++i) {
    lo = std::min<int>(lo, c.font->FontTable[i].width);
    hi = std::max<int>(hi, c.font->FontTable[i].width);
  }
  EXPECT_EQ(lo, c.min_width);
  EXPECT_EQ(hi, c.max_width);
}

// The drawer paints rows_drawn rows; ink above them would silently vanish.
TEST_P(FontTableFacts, NoInkAboveTheRowsDrawn) {
  const FontCase& c = GetParam();
  const FONT_INFO& f = *c.font;
  for (int ch = f.FirstChar; ch <= f.LastChar; ++ch)
    for (int col = 0; col < glyph(f, char(ch)).width; ++col)
      for (int row = c.rows_drawn; row < f.HeightBytes * 8; ++row)
        EXPECT_FALSE(ink(f, char(ch), col, row)) << "'" << char(ch) << "' column " << col;
}

// Proportional glyphs are as wide as their ink; layout widths centre it.
TEST_P(FontTableFacts, InkFillsOrIsCentredInTheWidth) {
  const FontCase& c = GetParam();
  const FONT_INFO& f = *c.font;
  for (int ch = f.FirstChar + 1; ch <= f.LastChar; ++ch) {
    const int width = glyph(f, char(ch)).width;
    int left = 0, right = 0;
    while (left < width && !column_has_ink(f, char(ch), left)) ++left;
    while (right < width && !column_has_ink(f, char(ch), width - 1 - right)) ++right;
    ASSERT_LT(left, width) << "'" << char(ch) << "' has no ink";
    if (std::string(c.fixed).find(char(ch)) == std::string::npos) {
      EXPECT_EQ(left, 0) << "'" << char(ch) << "'";
      EXPECT_EQ(right, 0) << "'" << char(ch) << "'";
    } else {
      EXPECT_LE(std::abs(left - right), 1) << "'" << char(ch) << "'";
    }
  }
}

TEST_P(FontTableFacts, SpaceIsTwoBlankColumns) {
  const FONT_INFO& f = *GetParam().font;
  ASSERT_EQ(glyph(f, ' ').width, 2);
  EXPECT_EQ(lowest_row(f, ' '), -1);
}

// Rows grow upward: letters without descenders share a bottom row, descenders go below it, and
// an apostrophe hangs from above the x-height.
TEST_P(FontTableFacts, RowsGrowUpwardFromOneBaseline) {
  const FONT_INFO& f = *GetParam().font;
  const int baseline = lowest_row(f, 'H');
  for (char c : std::string("Exn.z")) EXPECT_EQ(lowest_row(f, c), baseline) << "'" << c << "'";
  for (char c : std::string("gpqy")) EXPECT_LT(lowest_row(f, c), baseline) << "'" << c << "'";
  EXPECT_GT(highest_row(f, '\''), highest_row(f, 'x'));
  EXPECT_GT(lowest_row(f, '\''), baseline + 2);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTableFacts, testing::ValuesIn(kFonts),
                         [](const testing::TestParamInfo<FontCase>& info) {
                           return std::string(info.param.name);
                         });

struct TellingWidth {
  const FONT_INFO* font;
  const char* name;
  const char* chars;
  int widths[10];
};

// The screens were laid out with these widths.
TEST(FontTables, TellingWidths) {
  const TellingWidth cases[] = {
      {&arialUnicodeMS_16ptFontInfo, "16pt", "0123456789", {11, 7, 11, 11, 12, 11, 11, 11, 11, 11}},
      {&timesNewRoman12ptFontInfo, "12pt", "0123456789", {6, 4, 6, 6, 7, 6, 6, 7, 6, 6}},
      {&lucidaConsole10ptFontInfo, "10pt", "0123456789", {6, 7, 5, 5, 6, 4, 6, 6, 6, 6}},
      {&arialUnicodeMS_16ptFontInfo, "16pt", " W", {2, 20}},
      {&timesNewRoman12ptFontInfo, "12pt", " W", {2, 15}},
      {&lucidaConsole10ptFontInfo, "10pt", " Wx", {2, 8, 6}},
  };
  for (const TellingWidth& t : cases)
    for (int i = 0; t.chars[i]; ++i)
      EXPECT_EQ(glyph(*t.font, t.chars[i]).width, t.widths[i])
          << t.name << " '" << t.chars[i] << "'";
  // "A" and "b" side by side with their gap span X 100 to 121.
  EXPECT_EQ(
      glyph(timesNewRoman12ptFontInfo, 'A').width + glyph(timesNewRoman12ptFontInfo, 'b').width,
      18);
}

// The 12-point cell: baseline on row 4, capitals up to row 14, the row past Height.
TEST(FontTables, TwelvePointUsesTheExtraRow) {
  const FONT_INFO& f = timesNewRoman12ptFontInfo;
  for (char c : std::string("EHIT")) {
    EXPECT_EQ(lowest_row(f, c), 4) << "'" << c << "'";
    EXPECT_EQ(highest_row(f, c), 14) << "'" << c << "'";
  }
}

}  // namespace
