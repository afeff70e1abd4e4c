#include "Graphics_Primitive.h"

#include "hx8352.h"

namespace {

int clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }
int magnitude(int v) { return v < 0 ? -v : v; }
int max(int a, int b) { return a > b ? a : b; }
int min(int a, int b) { return a < b ? a : b; }

}  // namespace

// One addressed pixel cannot run on into another row or column: the
// controller takes one past the panel's last column or row and drops it (the
// grid's dots at X 400). Only the wrapped negative ones are left out.
void DrawPixel(uint16_t Xpos, uint16_t Ypos, uint16_t Color) {
  if (Screen_Coordinate(Xpos) < 0 || Screen_Coordinate(Ypos) < 0) return;
  Set_LCD_CS();
  LCD_SetCursor(Xpos, Ypos);
  LCD_PutPixel(Color);
  Reset_LCD_CS();
}

void LCD_DrawLine(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos) {
  const int X0 = Screen_Coordinate(X0pos), Y0 = Screen_Coordinate(Y0pos);
  const int X1 = Screen_Coordinate(X1pos), Y1 = Screen_Coordinate(Y1pos);
  const int DX = X1 - X0, DY = Y1 - Y0;
  const int XDir = DX < 0 ? -1 : 1;
  const int YDir = DY < 0 ? -1 : 1;
  const int ADX = magnitude(DX), ADY = magnitude(DY);
  const uint16_t color = GraphicsColor;
  void (*const put)(uint16_t) = LCD_PutPixel;
  // Every pixel off the panel is left out; none is addressed, so nothing
  // wraps into another row or column.
  auto plot = [&](int x, int y) {
    if (!On_Panel(x, y)) return;
    LCD_SetCursor(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    put(color);
  };

  Set_LCD_CS();
  if (ADY == 0) {
    if (Y0 >= 0 && Y0 < kPanelHeight) {
      const int from = clamp(X0, -1, kPanelWidth), to = clamp(X1, -1, kPanelWidth);
      for (int X = from;; X += XDir) {
        plot(X, Y0);
        if (X == to) break;
      }
    }
  } else if (ADX == 0) {
    if (DY > 0) {
      // One stream from the first row on the panel, the controller moving up.
      const int from = clamp(Y0, 0, kPanelHeight), to = clamp(Y1, 0, kPanelHeight);
      if (X0 >= 0 && X0 < kPanelWidth && from < to) {
        LCD_SetCursor(X0pos, static_cast<uint16_t>(from));
        for (int k = from; k < to; ++k) put(color);
      }
    } else {
      for (int k = 0; k < ADY; ++k) plot(X0, Y0 - k);
    }
  } else if (ADX == ADY) {
    for (int k = 0; k < ADY; ++k) plot(X0 + k * XDir, Y0 + k * YDir);
  } else {
    int X = X0, Y = Y0;
    int err = ADX - ADY;
    for (;;) {
      plot(X, Y);
      if (X == X1 && Y == Y1) break;
      const int e2 = 2 * err;
      if (e2 > -ADY) {
        err -= ADY;
        X += XDir;
      }
      if (e2 < ADX) {
        err += ADX;
        Y += YDir;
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
  // The part on the panel; a window past its edge would wrap the stream.
  const int x0 = max(Screen_Coordinate(X0), 0), x1 = min(Screen_Coordinate(X1), kPanelWidth - 1);
  const int y0 = max(Screen_Coordinate(Y0), 0), y1 = min(Screen_Coordinate(Y1), kPanelHeight - 1);
  if (x0 <= x1 && y0 <= y1)
    LCD_ClearArea(static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x1),
                  static_cast<uint16_t>(y1), saved);
  GraphicsColor = borderColor;
  if (border == 1) LCD_DrawRect(X0, Y0, X1, Y1);
  GraphicsColor = saved;
  LCD_SetFullScreen();
}
