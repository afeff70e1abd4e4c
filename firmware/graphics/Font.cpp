/*
 * Draws text from bitmap fonts: a string goes glyph by glyph through LCD_DrawChar, whose returned
 * width moves the pen. LCD_SetFont has to come first, as without a font nothing is drawn and 0
 * comes back. Colours come from the shared TextColor and BackColor.
 */
#include "Font.h"

#include "hx8352.h"

const FONT_INFO* font = nullptr;

void LCD_SetFont(const FONT_INFO* selectFont) { font = selectFont; }

// A cell height that is not a whole number of bytes draws one row more: the
// fonts put the tops of capitals into that bit.
static uint8_t rows_drawn(const FONT_INFO& f) {
  return static_cast<uint8_t>(f.Height % 8 == 0 ? f.Height : f.Height + 1);
}

uint8_t LCD_DrawChar(uint16_t XPos, uint16_t YPos, uint8_t trspr, char c) {
  if (font == nullptr) return 0;  // a character drawn before any font is chosen
  const FONT_INFO& f = *font;
  // Unsigned, so codes above 127 compare as 128 to 255, not as negatives.
  const uint8_t code = static_cast<uint8_t>(c);
  if (code < f.FirstChar || code > f.LastChar) return 0;

  Set_LCD_CS();
  const FONT_CHAR_INFO& d = f.FontTable[code - f.FirstChar];
  const uint8_t rows = rows_drawn(f);
  const uint16_t ink = TextColor;
  const uint16_t back = BackColor;
  for (uint16_t i = 0; i < d.width; ++i) {
    const uint16_t x = static_cast<uint16_t>(XPos + i);
    const uint8_t* column = &f.FontBitmaps[d.start + i * f.HeightBytes];
    LCD_SetCursor(x, YPos);
    for (uint8_t r = 0; r < rows; ++r) {
      // The top bit of a byte is its lowest row: row 10 is bit 5 of byte 1.
      const bool set = (column[r / 8] >> (7 - r % 8)) & 1;
      if (set) {
        LCD_PutPixel(ink);
      } else if (trspr == 0) {
        LCD_PutPixel(back);
      } else {
        // Nothing was written, so the controller has not stepped; the cursor must be moved up a
        // row explicitly.
        LCD_SetCursor(x, static_cast<uint16_t>(YPos + r + 1));
      }
    }
  }
  Reset_LCD_CS();
  return static_cast<uint8_t>(d.width);
}

uint16_t LCD_PutStrig(uint16_t XPos, uint16_t YPos, uint8_t trspr, const char* str) {
  if (font == nullptr || str == nullptr) return 0;

  uint16_t x = XPos;
  for (; *str != '\0'; ++str) {
    // A character outside the font has width 0 but still advances x by FontSpace.
    const uint8_t w = LCD_DrawChar(x, YPos, trspr, *str);
    const FONT_INFO& f = *font;
    if (trspr == 0) {
      const uint16_t back = BackColor;
      Set_LCD_CS();
      for (uint8_t b = 0; b < f.FontSpace; ++b) {
        LCD_SetCursor(static_cast<uint16_t>(x + w + b), YPos);
        for (uint16_t r = 0; r <= f.Height; ++r) LCD_PutPixel(back);
      }
      Reset_LCD_CS();
    }
    x = static_cast<uint16_t>(x + w + f.FontSpace);
  }
  // Includes the gap after the last character, so another string can continue here.
  return x;
}

uint16_t LCD_PutColorStrig(uint16_t XPos, uint16_t YPos, uint8_t trspr, const char* str,
                           uint16_t Color) {
  // TextColor keeps this colour after the call.
  TextColor = Color;
  return LCD_PutStrig(XPos, YPos, trspr, str);
}
