// Pixels, lines and rectangles in GraphicsColor. Callers that must keep clear
// of menu windows ask the clip objects first; the panel's edges are kept here:
// a coordinate above 32767 reads as negative (a difference that went below
// 0), and whatever lies off the 400 x 240 panel is left out, never wrapped.
#pragma once
#include <cstdint>

struct Point {
  uint16_t X;
  uint16_t Y;
};

constexpr int kPanelWidth = 400, kPanelHeight = 240;
// Callers reach past the left and lower edges with unsigned arithmetic: a
// coordinate above 32767 is a negative one.
inline int Screen_Coordinate(uint16_t v) { return static_cast<int16_t>(v); }
inline bool On_Panel(int x, int y) {
  return x >= 0 && x < kPanelWidth && y >= 0 && y < kPanelHeight;
}

void DrawPixel(uint16_t Xpos, uint16_t Ypos, uint16_t Color);
// Horizontal, diagonal and general lines address every pixel; vertical ones
// are one stream from the start point. Vertical and diagonal lines leave out
// their end point (a trace segment from Y0 to Y1 is erased by rewriting
// Y1 - Y0 pixels from Y0 up); horizontal and general lines include it.
void LCD_DrawLine(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos);
void LCD_DrawRect(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos);
// Filled with GraphicsColor; border 1 adds a one-pixel frame in borderColor.
// GraphicsColor is kept, the window is left at the full screen.
void LCD_DrawFillRect(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, uint8_t border,
                      uint16_t borderColor);
