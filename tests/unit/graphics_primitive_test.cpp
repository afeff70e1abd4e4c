/*
 * Draws lines, single pixels, rectangles and filled triangles through the LCD driver and checks
 * what reaches the simulated panel. Most tests call Record(), draw, and read the pixel writes in
 * pixels_ and the bus events in events_, so write order, repeated pixels and addressing count as
 * well as the picture. The rectangle tests and the checks on very large shapes read the
 * framebuffer instead, where only the final colour of a pixel shows. The drawing colour is state
 * the primitives share: some leave it alone and the filled triangle replaces it, so tests set it
 * before drawing.
 */
#include <algorithm>
#include <array>
#include <map>

#include "FillTriangle.h"
#include "Graphics_Primitive.h"
#include "lcd_fixture.h"

namespace {

// The defaulted equality lets whole vectors of positions be compared in one EXPECT_EQ.
struct Xy {
  int x, y;
  bool operator==(const Xy&) const = default;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type; failures then show coordinates instead of raw bytes.
void PrintTo(const Xy& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

// Both ends are inclusive: {97, 0, 1} is two pixels.
struct Span {
  int y, x0, x1;
  bool operator==(const Span&) const = default;
};
void PrintTo(const Span& s, std::ostream* os) {
  *os << "row " << s.y << ": " << s.x0 << "-" << s.x1;
}

class GraphicsTest : public LcdTest {
 protected:
  // Keeps write order and repeated pixels, so a comparison also fails when the right pixels come
  // in another order or twice.
  std::vector<Xy> Positions() const {
    std::vector<Xy> out;
    for (const PixelWrite& p : pixels_) out.push_back({p.x, p.y});
    return out;
  }
  // Runs drawn left to right on one row; a jump back starts a new span.
  std::vector<Span> Spans() const {
    // Only a step of +1 in X extends a span. Row 98 written 0-2 and then 0-3 gives two spans,
    // because the second pass starts again at X 0; a row drawn right to left would give one span
    // per pixel.
    std::vector<Span> out;
    for (const PixelWrite& p : pixels_) {
      if (!out.empty() && out.back().y == p.y && out.back().x1 + 1 == p.x)
        out.back().x1 = p.x;
      else
        out.push_back({p.y, p.x, p.x});
    }
    return out;
  }
  // Each selection of the pixel-memory index is logged as "I22", so the count tells a streamed
  // line (1) from one that addresses its pixels one by one.
  size_t Cursors() const { return std::count(events_.begin(), events_.end(), "I22"); }
};

// Both ends are included and the direction follows the arguments: Row(20, 15, 10) gives X 15 down
// to 10, six pixels. The test for the end comes before the step, so from == to gives one pixel.
std::vector<Xy> Row(int y, int from, int to) {
  std::vector<Xy> v;
  for (int x = from;; x += from <= to ? 1 : -1) {
    v.push_back({x, y});
    if (x == to) break;
  }
  return v;
}
// Includes both ends like Row, so a line that leaves out its end is expected with the end moved
// one pixel: 24 for a line to Y 25.
std::vector<Xy> Column(int x, int from, int to) {
  std::vector<Xy> v;
  for (int y = from;; y += from <= to ? 1 : -1) {
    v.push_back({x, y});
    if (y == to) break;
  }
  return v;
}

TEST_F(GraphicsTest, LinesOfEveryKind) {
  struct Case {
    // Vertical lines and exact diagonals leave out their end point, while horizontal lines and
    // other slopes include it. Only a downward vertical line is one stream; the same line drawn
    // upward addresses each of its five pixels.
    uint16_t x0, y0, x1, y1;
    std::vector<Xy> pixels;  // in write order
    size_t cursors;
  };
  const Case cases[] = {
      {10, 20, 10, 20, {{10, 20}}, 1},
      {10, 20, 15, 20, Row(20, 10, 15), 6},
      {15, 20, 10, 20, Row(20, 15, 10), 6},
      {395, 239, 399, 239, Row(239, 395, 399), 5},
      {10, 20, 10, 25, Column(10, 20, 24), 1},  // one stream, end left out
      {10, 25, 10, 20, Column(10, 25, 21), 5},
      {10, 20, 10, 21, {{10, 20}}, 1},
      {399, 0, 399, 239, Column(399, 0, 238), 1},
      {0, 239, 0, 235, Column(0, 239, 236), 4},
      {10, 20, 14, 24, {{10, 20}, {11, 21}, {12, 22}, {13, 23}}, 4},
      {14, 24, 10, 20, {{14, 24}, {13, 23}, {12, 22}, {11, 21}}, 4},
      {10, 20, 11, 21, {{10, 20}}, 1},
      {10,
       20,
       17,
       23,
       {{10, 20}, {11, 20}, {12, 21}, {13, 21}, {14, 22}, {15, 22}, {16, 23}, {17, 23}},
       8},
      {10,
       20,
       13,
       27,
       {{10, 20}, {10, 21}, {11, 22}, {11, 23}, {12, 24}, {12, 25}, {13, 26}, {13, 27}},
       8},
  };
  LCD_SetGraphicsColor(0x1234);
  for (const Case& c : cases) {
    Record();
    LCD_DrawLine(c.x0, c.y0, c.x1, c.y1);
    const std::string name = "(" + std::to_string(c.x0) + ", " + std::to_string(c.y0) + ")-(" +
                             std::to_string(c.x1) + ", " + std::to_string(c.y1) + ")";
    EXPECT_EQ(Positions(), c.pixels) << name;
    EXPECT_EQ(Cursors(), c.cursors) << name;
    for (const PixelWrite& p : pixels_) EXPECT_EQ(p.color, 0x1234) << name;
    // Chip select must be high again after each line.
    EXPECT_TRUE(board_.gpioc().level(0)) << name << ": CS left selected";
  }
}

TEST_F(GraphicsTest, DrawPixelUsesItsOwnColour) {
  LCD_SetGraphicsColor(0x1111);
  Record();
  // (399, 239) is the last pixel of the panel. The colour argument applies to this pixel only and
  // must not replace the shared drawing colour.
  DrawPixel(399, 239, 0x2222);
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{399, 239, 0x2222}}));
  EXPECT_EQ(LCD_GetGraphicsColor(), 0x1111);
  EXPECT_TRUE(board_.gpioc().level(0));
}

TEST_F(GraphicsTest, RectangleOutlineCoversItsCorners) {
  LCD_FillScreen(0x0000);
  LCD_SetGraphicsColor(0xFFFF);
  // The last two arguments are the opposite corner, not a size: 10-13 by 20-23 is a 4 by 4 outline
  // of 12 pixels. The scan goes two pixels further on each side to catch strays, and the inside
  // must stay dark.
  LCD_DrawRect(10, 20, 13, 23);
  std::vector<Xy> lit;
  for (int y = 18; y <= 25; ++y)
    for (int x = 8; x <= 15; ++x)
      if (panel().framebuffer().at(x, y) == 0xFFFF) lit.push_back({x, y});
  EXPECT_EQ(lit, (std::vector<Xy>{{10, 20},
                                  {11, 20},
                                  {12, 20},
                                  {13, 20},
                                  {10, 21},
                                  {13, 21},
                                  {10, 22},
                                  {13, 22},
                                  {10, 23},
                                  {11, 23},
                                  {12, 23},
                                  {13, 23}}));
}

TEST_F(GraphicsTest, FilledRectangleWithAndWithoutFrame) {
  for (uint8_t border : {0, 1}) {
    LCD_FillScreen(0x0000);
    LCD_SetArea(200, 100, 250, 120);  // a text box left open
    LCD_SetGraphicsColor(0x07E0);
    // Both corners are inclusive, so this is 5 by 4 pixels. The fill takes the current drawing
    // colour; border 1 turns the 14 edge pixels to the last argument, and border 0 ignores it.
    LCD_DrawFillRect(10, 20, 14, 23, border, 0xF800);
    EXPECT_EQ(LCD_GetGraphicsColor(), 0x07E0);
    // The fill must not leave its own window or the earlier text box open, since later pixel
    // writes would be confined to it.
    EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
    const board::Framebuffer& fb = panel().framebuffer();
    for (int y = 19; y <= 24; ++y)
      for (int x = 9; x <= 15; ++x) {
        const bool in = x >= 10 && x <= 14 && y >= 20 && y <= 23;
        const bool edge = in && (x == 10 || x == 14 || y == 20 || y == 23);
        const uint16_t want = !in ? 0x0000 : (edge && border == 1) ? 0xF800 : 0x07E0;
        EXPECT_EQ(fb.at(x, y), want) << "border " << int(border) << " at " << x << ", " << y;
      }
  }
}

const std::vector<Span> kMarkerSpans = {
    {97, 0, 1},  {98, 0, 2},  {98, 0, 3},  {99, 0, 4},  {99, 0, 5},  {99, 0, 6},
    {100, 0, 7}, {100, 0, 8}, {101, 0, 9}, {105, 0, 1}, {104, 0, 2}, {104, 0, 3},
    {103, 0, 4}, {103, 0, 5}, {103, 0, 6}, {102, 0, 7}, {102, 0, 8}, {101, 0, 9}};

// The rows run from both outer corners towards the middle one: 97 to 101, then 105 back to 101.
// The edge moves 10 columns in 4 rows, so a row is painted again each time the edge moves on
// within it, as row 99 is for X 4, 5 and 6.
TEST_F(GraphicsTest, ChannelMarkerTriangleSpansInEveryCornerOrder) {
  std::array<Xy, 3> corners = {{{0, 97}, {0, 105}, {10, 101}}};
  // next_permutation visits all six orders only when it starts from the sorted one, and both calls
  // must use the same comparison. The three Y values differ, so no order is skipped as a
  // duplicate.
  std::sort(corners.begin(), corners.end(), [](const Xy& a, const Xy& b) { return a.y < b.y; });
  int orders = 0;
  do {
    // Reset on every pass so that the check below proves this call set the colour. Unlike the
    // filled rectangle, the triangle leaves its own colour behind.
    LCD_SetGraphicsColor(0);
    Record();
    LCD_DrawFillTriangle(corners[0].x, corners[0].y, corners[1].x, corners[1].y, corners[2].x,
                         corners[2].y, 0xF800);
    EXPECT_EQ(Spans(), kMarkerSpans) << "order " << orders;
    EXPECT_EQ(LCD_GetGraphicsColor(), 0xF800);
    // These globals still point at the sorted corners after the call, lowest Y first, whatever
    // order the corners were passed in.
    EXPECT_EQ(pntL->Y, 97);
    EXPECT_EQ(pntC->Y, 101);
    EXPECT_EQ(pntU->Y, 105);
    ++orders;
  } while (std::next_permutation(corners.begin(), corners.end(),
                                 [](const Xy& a, const Xy& b) { return a.y < b.y; }));
  EXPECT_EQ(orders, 6);
  // The corner at X 10 is never painted; the longest span ends at X 9.
  for (int y = 97; y <= 105; ++y) EXPECT_NE(panel().framebuffer().at(10, y), 0xF800) << y;
}

TEST_F(GraphicsTest, FlatTriangleDrawsNothing) {
  Record();
  // With all corners on Y 50 there is no height to fill, and not even a line appears.
  LCD_DrawFillTriangle(10, 50, 30, 50, 20, 50, 0xFFFF);
  EXPECT_TRUE(pixels_.empty());
}

// Near and past every edge of the panel each primitive draws exactly the
// part of itself that lies on the panel: the picture it makes in the middle
// of the screen, moved and cut at the edges. Coordinates below 0 reach it as
// the callers' unsigned arithmetic leaves them (p - 3 for p = 0 is 65533);
// nothing wraps into another row or column, and nothing off the panel is
// addressed at all.
TEST_F(GraphicsTest, EveryPrimitiveClipsAtThePanelEdgesAndNeverWraps) {
  const auto at = [](int v) { return static_cast<uint16_t>(v); };
  struct Shape {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so the shapes cannot use the
    // local helper at() and spell out their casts.
    void (*draw)(int x, int y);
    // A single pixel past the last column or row cannot run on: the
    // controller takes it and drops it, as it does the grid's dots at X 400.
    bool single = false;
  };
  static const Shape shapes[] = {
      {"marker triangle",
       [](int x, int y) {
         // For y = 100 and x = 0 these are the marker corners of the test above: (0, 97), (0, 105)
         // and (10, 101).
         LCD_DrawFillTriangle(static_cast<uint16_t>(x), static_cast<uint16_t>(y - 3),
                              static_cast<uint16_t>(x), static_cast<uint16_t>(y + 5),
                              static_cast<uint16_t>(x + 10), static_cast<uint16_t>(y + 1), 0xF800);
       }},
      {"general lines",
       [](int x, int y) {
         LCD_DrawLine(static_cast<uint16_t>(x - 7), static_cast<uint16_t>(y - 3),
                      static_cast<uint16_t>(x + 9), static_cast<uint16_t>(y + 5));
         LCD_DrawLine(static_cast<uint16_t>(x + 4), static_cast<uint16_t>(y + 8),
                      static_cast<uint16_t>(x - 2), static_cast<uint16_t>(y - 9));
       }},
      {"vertical lines",
       [](int x, int y) {
         // One line down and one up, because the two directions address the panel differently.
         LCD_DrawLine(static_cast<uint16_t>(x), static_cast<uint16_t>(y - 8),
                      static_cast<uint16_t>(x), static_cast<uint16_t>(y + 8));
         LCD_DrawLine(static_cast<uint16_t>(x + 3), static_cast<uint16_t>(y + 6),
                      static_cast<uint16_t>(x + 3), static_cast<uint16_t>(y - 6));
       }},
      {"horizontal and diagonal lines",
       [](int x, int y) {
         LCD_DrawLine(static_cast<uint16_t>(x + 8), static_cast<uint16_t>(y),
                      static_cast<uint16_t>(x - 8), static_cast<uint16_t>(y));
         LCD_DrawLine(static_cast<uint16_t>(x - 6), static_cast<uint16_t>(y - 6),
                      static_cast<uint16_t>(x + 6), static_cast<uint16_t>(y + 6));
       }},
      {"framed rectangle",
       [](int x, int y) {
         LCD_SetGraphicsColor(0x07E0);
         LCD_DrawFillRect(static_cast<uint16_t>(x - 6), static_cast<uint16_t>(y - 4),
                          static_cast<uint16_t>(x + 6), static_cast<uint16_t>(y + 4), 1, 0xF800);
         LCD_SetGraphicsColor(0xFFFF);
       }},
      {"pixel",
       [](int x, int y) { DrawPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0xF800); },
       true},
  };
  // Every shape fits on the panel here, as none reaches more than 10 pixels from its origin, so
  // this drawing is an uncut reference.
  const int cx = 200, cy = 120;
  const Xy places[] = {{-4, 120},  {-9, 3},    {3, -2},     {200, -8},        {396, 120},
                       {405, 230}, {200, 236}, {-300, 120}, {-20000, -20000}, {200, 30000}};
  // The pixels a drawing puts on the panel, last colour of each.
  auto drawn = [this] {
    std::map<std::pair<int, int>, uint16_t> m;
    for (const PixelWrite& w : pixels_) m[{w.x, w.y}] = w.color;
    return m;
  };
  for (const Shape& shape : shapes) {
    LCD_SetGraphicsColor(0xFFFF);
    Record();
    shape.draw(cx, cy);
    const auto middle = drawn();
    for (const Xy& p : places) {
      SCOPED_TRACE(testing::Message() << shape.name << " at (" << p.x << ", " << p.y << ")");
      std::map<std::pair<int, int>, uint16_t> expected;
      for (const auto& [xy, c] : middle) {
        // Moves a reference pixel by the distance between the two origins. For the place (396,
        // 120), a pixel at X 205 lands on 401 and is cut.
        const int x = xy.first + p.x - cx, y = xy.second + p.y - cy;
        if (x >= 0 && x < 400 && y >= 0 && y < 240) expected[{x, y}] = c;
      }
      // Set again because the previous drawing may have left another colour, as the triangle does.
      LCD_SetGraphicsColor(0xFFFF);
      const uint64_t dropped = panel().dropped(), accesses = board_.accesses();
      Record();
      shape.draw(p.x, p.y);
      EXPECT_EQ(drawn(), expected);
      if (!shape.single || p.x < 0 || p.y < 0) EXPECT_EQ(panel().dropped(), dropped);
      // Bounds the bus traffic, so a shape far off the panel cannot be stepped through pixel by
      // pixel on the bus.
      EXPECT_LT(board_.accesses() - accesses, 20000u);
    }
  }
  // Shapes far larger than the panel: only their part on it, at once.
  LCD_FillScreen(0x0000);
  const uint64_t dropped = panel().dropped();
  const uint64_t accesses = board_.accesses();
  LCD_DrawFillTriangle(at(-30000), at(95), at(30000), at(105), at(-30000), at(115), 0x001F);
  // Needed after the triangle, which left 0x001F as the drawing colour.
  LCD_SetGraphicsColor(0xF800);
  LCD_DrawLine(at(-32000), at(7), at(32000), at(7));
  LCD_DrawLine(at(33), at(-32000), at(33), at(32000));
  EXPECT_EQ(panel().dropped(), dropped);
  EXPECT_LT(board_.accesses() - accesses, 1000000u);
  // The slanted edges rise or fall 10 rows over 60000 columns, so at X 0 the triangle spans rows
  // 100 to 110. The probes keep a row or more away from those edges, where rounding would decide.
  for (const Xy& p : {Xy{0, 105}, Xy{399, 105}, Xy{200, 103}, Xy{200, 107}})
    EXPECT_EQ(panel().framebuffer().at(p.x, p.y), 0x001F) << p.x << ", " << p.y;
  for (const Xy& p : {Xy{0, 99}, Xy{0, 111}, Xy{200, 94}, Xy{200, 116}})
    EXPECT_EQ(panel().framebuffer().at(p.x, p.y), 0x0000) << p.x << ", " << p.y;
  for (int x = 0; x < 400; ++x) ASSERT_EQ(panel().framebuffer().at(x, 7), 0xF800) << x;
  // Row 239 must be lit too: the end point a vertical line leaves out lies at Y 32000 here, not at
  // the panel's edge.
  for (int y = 0; y < 240; ++y) ASSERT_EQ(panel().framebuffer().at(33, y), 0xF800) << y;
}

}  // namespace
