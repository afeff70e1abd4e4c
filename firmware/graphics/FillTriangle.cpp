#include "FillTriangle.h"

#include "hx8352.h"

Point* pntL = nullptr;
Point* pntC = nullptr;
Point* pntU = nullptr;

namespace {

Point A, B, C;

// Corners above 32767 lie below or left of the panel.
int coord(uint16_t v) { return Screen_Coordinate(v); }

struct Edge {
  int dx, dy, sx, err;
};

Edge edge(const Point& from, const Point& to, int dy) {
  const int d = coord(to.X) - coord(from.X);
  const int dx = d < 0 ? -d : d;
  return {dx, dy, coord(from.X) < coord(to.X) ? 1 : -1, dx - dy};
}

// One Bresenham step; true when the edge moves to the next row.
bool advance(Edge& e, int& x) {
  const int e2 = 2 * e.err;
  bool row = false;
  if (e2 > -e.dy) {
    x += e.sx;
    e.err -= e.dy;
  }
  if (e2 < e.dx) {
    e.err += e.dx;
    row = true;
  }
  return row;
}

// Edge 0 runs from `apex` to the middle corner and sets the pace: the row
// moves only when it does, and edge 1 takes one step per span.
//
// With a corner off the panel (`clip`) rows off it are walked, not drawn, and
// of each span only the pixels on the panel that no earlier span of its row
// has drawn: a triangle far larger than the panel may pass tens of thousands
// of times over one row. The spans of a row overlap (each end moves by one
// pixel at most), so what a row has drawn is one run, lo to hi.
void fill_half(const Point& apex, const Point& middle, const Point& far, int ydir, bool clip) {
  const int y_apex = coord(apex.Y), y_middle = coord(middle.Y);
  if (y_middle == y_apex) return;
  Edge e0 = edge(apex, middle, (y_middle - y_apex) * ydir);
  Edge e1 = edge(apex, far, (coord(far.Y) - y_apex) * ydir);
  int x0 = coord(apex.X), x1 = x0, y = y_apex;
  int row = y, lo = 0, hi = -1;
  auto span = [&y](int from, int to) {
    LCD_DrawLine(static_cast<uint16_t>(from), static_cast<uint16_t>(y), static_cast<uint16_t>(to),
                 static_cast<uint16_t>(y));
  };
  do {
    if (advance(e0, x0)) y += ydir;
    advance(e1, x1);
    const int left = x0 < x1 ? x0 : x1, right = x0 < x1 ? x1 : x0;
    if (!clip) {
      span(left, right);
      continue;
    }
    if (y != row) row = y, lo = 0, hi = -1;
    if (y < 0 || y >= kPanelHeight) continue;
    const int a = left < 0 ? 0 : left, b = right >= kPanelWidth ? kPanelWidth - 1 : right;
    if (a > b) continue;
    if (hi < lo) {
      span(a, b);
      lo = a, hi = b;
      continue;
    }
    if (a < lo) span(a, lo - 1), lo = a;
    if (b > hi) span(hi + 1, b), hi = b;
  } while (y != y_middle);
}

bool on_panel(const Point& p) { return On_Panel(coord(p.X), coord(p.Y)); }
bool clipped = false;

// The corners' order by Y, as signed coordinates.
bool below(const Point& p, const Point& q) { return coord(p.Y) < coord(q.Y); }

}  // namespace

void LCD_DrawLowerHalf(Point* pntL, Point* pntC, Point* pntU) {
  fill_half(*pntL, *pntC, *pntU, 1, clipped);
}

void LCD_DrawUpperHalf(Point* pntL, Point* pntC, Point* pntU) {
  fill_half(*pntU, *pntC, *pntL, -1, clipped);
}

void LCD_DrawFillTriangle(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t x3,
                          uint16_t y3, uint16_t Color) {
  A = {x1, y1};
  B = {x2, y2};
  C = {x3, y3};
  if (below(A, B)) {
    if (below(A, C)) {
      pntL = &A;
      pntC = below(B, C) ? &B : &C;
      pntU = below(B, C) ? &C : &B;
    } else {
      pntL = &C;
      pntC = &A;
      pntU = &B;
    }
  } else if (below(A, C)) {
    pntL = &B;
    pntC = &A;
    pntU = &C;
  } else if (below(B, C)) {
    pntL = &B;
    pntC = &C;
    pntU = &A;
  } else {
    pntL = &C;
    pntC = &B;
    pntU = &A;
  }
  GraphicsColor = Color;
  clipped = !on_panel(A) || !on_panel(B) || !on_panel(C);
  LCD_DrawLowerHalf(pntL, pntC, pntU);
  LCD_DrawUpperHalf(pntL, pntC, pntU);
  clipped = false;
}
