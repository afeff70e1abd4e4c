#include "Graphics_Primitive.h"

#include "hx8352.h"

namespace {
// Coordinate differences wrap at 16 bits and read as signed, as the error
// terms do.
int16_t magnitude(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }
}  // namespace

void DrawPixel(uint16_t Xpos, uint16_t Ypos, uint16_t Color) {
  Set_LCD_CS();
  LCD_SetCursor(Xpos, Ypos);
  LCD_PutPixel(Color);
  Reset_LCD_CS();
}

void LCD_DrawLine(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos) {
  const int16_t DX = static_cast<int16_t>(X1pos - X0pos);
  const int16_t DY = static_cast<int16_t>(Y1pos - Y0pos);
  const int16_t XDir = DX < 0 ? -1 : 1;
  const int16_t YDir = DY < 0 ? -1 : 1;
  const int16_t ADX = magnitude(DX), ADY = magnitude(DY);
  const uint16_t color = GraphicsColor;
  void (*const put)(uint16_t) = LCD_PutPixel;

  Set_LCD_CS();
  // This first cursor also addresses the first pixel of every case.
  LCD_SetCursor(X0pos, Y0pos);
  if (ADY == 0) {
    for (uint16_t X = X0pos;; X = static_cast<uint16_t>(X + XDir)) {
      if (X != X0pos) LCD_SetCursor(X, Y0pos);
      put(color);
      if (X == X1pos) break;
    }
  } else if (ADX == 0) {
    if (DY > 0) {
      for (int16_t k = 0; k < ADY; ++k) put(color);
    } else {
      for (int16_t k = 0; k < ADY; ++k) {
        if (k != 0) LCD_SetCursor(X0pos, static_cast<uint16_t>(Y0pos - k));
        put(color);
      }
    }
  } else if (ADX == ADY) {
    for (int16_t k = 0; k < ADY; ++k) {
      if (k != 0)
        LCD_SetCursor(static_cast<uint16_t>(X0pos + k * XDir),
                      static_cast<uint16_t>(Y0pos + k * YDir));
      put(color);
    }
  } else {
    uint16_t X = X0pos, Y = Y0pos;
    int16_t err = static_cast<int16_t>(ADX - ADY);
    for (bool first = true;; first = false) {
      if (!first) LCD_SetCursor(X, Y);
      put(color);
      if (X == X1pos && Y == Y1pos) break;
      const int16_t e2 = static_cast<int16_t>(2 * err);
      if (e2 > -ADY) {
        err = static_cast<int16_t>(err - ADY);
        X = static_cast<uint16_t>(X + XDir);
      }
      if (e2 < ADX) {
        err = static_cast<int16_t>(err + ADX);
        Y = static_cast<uint16_t>(Y + YDir);
      }
    }
  }
  Reset_LCD_CS();
}

void LCD_DrawRect(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos) {
  LCD_DrawLine(X0pos, Y0pos, X0pos, Y1pos);
  LCD_DrawLine(X1pos, Y0pos, X1pos, Y1pos);
  LCD_DrawLine(X0pos, Y0pos, X1pos, Y0pos);
  LCD_DrawLine(X0pos, Y1pos, X1pos, Y1pos);
}

void LCD_DrawFillRect(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, uint8_t border,
                      uint16_t borderColor) {
  const uint16_t saved = GraphicsColor;
  LCD_ClearArea(X0, Y0, X1, Y1, saved);
  GraphicsColor = borderColor;
  if (border == 1) LCD_DrawRect(X0, Y0, X1, Y1);
  GraphicsColor = saved;
  LCD_SetFullScreen();
}
