// Bitmap text: the current font, and glyphs and strings written column by
// column through the controller's auto-increment.
#pragma once
#include <cstdint>

#include "fonts.h"

// The font tables live in flash, so the current font is a pointer to const.
extern const FONT_INFO* font;

void LCD_SetFont(const FONT_INFO* selectFont);
// trspr 0 paints the glyph's background in BackColor; any other value writes only the ink.
uint8_t LCD_DrawChar(uint16_t XPos, uint16_t YPos, uint8_t trspr, char c);
uint16_t LCD_PutStrig(uint16_t XPos, uint16_t YPos, uint8_t trspr, const char* str);
uint16_t LCD_PutColorStrig(uint16_t XPos, uint16_t YPos, uint8_t trspr, const char* str,
                           uint16_t Color);
