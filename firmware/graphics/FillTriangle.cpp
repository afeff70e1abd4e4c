#include "FillTriangle.h"

#include "hx8352.h"

Point* pntL = nullptr;
Point* pntC = nullptr;
Point* pntU = nullptr;

namespace {

Point A, B, C;

struct Edge {
  int16_t dx, dy, sx, err;
};

Edge edge(const Point& from, const Point& to, int16_t dy) {
  const int16_t d = static_cast<int16_t>(to.X - from.X);
  const int16_t dx = static_cast<int16_t>(d < 0 ? -d : d);
  return {dx, dy, static_cast<int16_t>(from.X < to.X ? 1 : -1), static_cast<int16_t>(dx - dy)};
}

// One Bresenham step; true when the edge moves to the next row.
bool advance(Edge& e, uint16_t& x) {
  const int16_t e2 = static_cast<int16_t>(2 * e.err);
  bool row = false;
  if (e2 > -e.dy) {
    x = static_cast<uint16_t>(x + e.sx);
    e.err = static_cast<int16_t>(e.err - e.dy);
  }
  if (e2 < e.dx) {
    e.err = static_cast<int16_t>(e.err + e.dx);
    row = true;
  }
  return row;
}

// Edge 0 runs from `apex` to the middle corner and sets the pace: the row
// moves only when it does, and edge 1 takes one step per span.
void fill_half(const Point& apex, const Point& middle, const Point& far, int16_t ydir) {
  if (middle.Y == apex.Y) return;
  Edge e0 = edge(apex, middle, static_cast<int16_t>((middle.Y - apex.Y) * ydir));
  Edge e1 = edge(apex, far, static_cast<int16_t>((far.Y - apex.Y) * ydir));
  uint16_t x0 = apex.X, x1 = apex.X, y = apex.Y;
  do {
    if (advance(e0, x0)) y = static_cast<uint16_t>(y + ydir);
    advance(e1, x1);
    LCD_DrawLine(x0 < x1 ? x0 : x1, y, x0 < x1 ? x1 : x0, y);
  } while (y != middle.Y);
}

}  // namespace

void LCD_DrawLowerHalf(Point* pntL, Point* pntC, Point* pntU) { fill_half(*pntL, *pntC, *pntU, 1); }

void LCD_DrawUpperHalf(Point* pntL, Point* pntC, Point* pntU) {
  fill_half(*pntU, *pntC, *pntL, -1);
}

void LCD_DrawFillTriangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t x3,
                          uint16_t y3, uint16_t Color) {
  A = {x1, y1};
  B = {x2, y2};
  C = {x3, y3};
  if (A.Y < B.Y) {
    if (A.Y < C.Y) {
      pntL = &A;
      pntC = B.Y < C.Y ? &B : &C;
      pntU = B.Y < C.Y ? &C : &B;
    } else {
      pntL = &C;
      pntC = &A;
      pntU = &B;
    }
  } else if (C.Y > A.Y) {
    pntL = &B;
    pntC = &A;
    pntU = &C;
  } else if (B.Y < C.Y) {
    pntL = &B;
    pntC = &C;
    pntU = &A;
  } else {
    pntL = &C;
    pntC = &B;
    pntU = &A;
  }
  GraphicsColor = Color;
  LCD_DrawLowerHalf(pntL, pntC, pntU);
  LCD_DrawUpperHalf(pntL, pntC, pntU);
}
