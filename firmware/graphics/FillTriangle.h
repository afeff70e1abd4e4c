// Filled triangles as horizontal spans, two halves split at the middle
// corner's row (drawn by both halves).
#pragma once
#include <cstdint>

#include "Graphics_Primitive.h"

// The corners of the triangle being filled, sorted by Y: lowest, middle,
// highest.
extern Point* pntL;
extern Point* pntC;
extern Point* pntU;

// Leaves GraphicsColor at Color.
void LCD_DrawFillTriangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t x3,
                          uint16_t y3, uint16_t Color);
void LCD_DrawLowerHalf(Point* pntL, Point* pntC, Point* pntU);
void LCD_DrawUpperHalf(Point* pntL, Point* pntC, Point* pntU);
