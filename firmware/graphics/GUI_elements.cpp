#include "GUI_elements.h"

#include "Clip.h"
#include "Font.h"
#include "Graphics_Primitive.h"
#include "hx8352.h"

namespace {

// Every component climbs by one per row until it saturates, so no entry past
// the green ramp's 62 steps differs from the last one: the body of any height
// needs only this many entries.
constexpr int kGradientSteps = 63;

uint16_t brighten(uint16_t c) {
  uint16_t r = (c >> 11) & 0x1F;
  uint16_t g = (c >> 5) & 0x3F;
  uint16_t b = c & 0x1F;
  if (r >= 1 && r <= 30) ++r;
  if (g >= 1 && g <= 62) ++g;
  if (b >= 1 && b <= 30) ++b;
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

void grid_dot(uint16_t x, uint16_t y, uint16_t c) {
  if (Verify_Clip_Point(x, y) != SET) DrawPixel(x, y, c);
}

void grid_line(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  if (Verify_Clip_Line(&x0, &y0, &x1, &y1) != SET) LCD_DrawLine(x0, y0, x1, y1);
}

// One dotted vertical line with the dotted rows that leave it every 25 rows,
// mirrored about the centre row; s is +1 for the right half, -1 for the left.
void dot_column(int x, int cy, int upper, int s, uint16_t c) {
  for (int j = cy, step = 0; j <= upper; j += 5, ++step) {
    const int mirror = 2 * cy - j;
    grid_dot(static_cast<uint16_t>(x), static_cast<uint16_t>(j), c);
    grid_dot(static_cast<uint16_t>(x), static_cast<uint16_t>(mirror), c);
    if (step != 0 && step % 5 == 0) {
      for (int m = 0; m < 5; ++m) {
        const auto xx = static_cast<uint16_t>(x + 5 * m * s);
        grid_dot(xx, static_cast<uint16_t>(j), c);
        grid_dot(xx, static_cast<uint16_t>(mirror), c);
      }
    }
  }
}

}  // namespace

void LCD_DrawButton(btnINFO* btn, uint8_t active) {
  const uint16_t L = btn->Left, B = btn->Lower, W = btn->Width, H = btn->Height;
  const bool pressed = active == 1;

  uint16_t start;
  uint16_t body_left, body_bottom;
  int body_columns, body_rows;
  uint16_t cap_x, cap_y;
  if (pressed) {
    LCD_SetGraphicsColor(BackColor);
    start = btn->Active_Color;
    body_left = static_cast<uint16_t>(L - 1);
    body_bottom = static_cast<uint16_t>(B - 1);
    body_columns = W + 1;
    body_rows = H;
    cap_x = static_cast<uint16_t>(L + 3);
    cap_y = static_cast<uint16_t>(B - 1);
  } else {
    LCD_SetGraphicsColor(0xFFFF);
    start = btn->Color;
    body_left = L;
    body_bottom = B;
    body_columns = W;
    body_rows = H - 1;  // a zero height must not wrap into a screen-high body
    cap_x = static_cast<uint16_t>(L + 5);
    cap_y = static_cast<uint16_t>(B + 1);
  }
  LCD_SetTextColor(btn->Active_FontColor);

  // The pressed look draws its edges where the body is about to cover them.
  const auto top = static_cast<uint16_t>(B + H - 2);
  const auto right = static_cast<uint16_t>(L + W - 1);
  const auto left_edge = static_cast<uint16_t>(L - 1);
  const auto bottom_edge = static_cast<uint16_t>(B - 1);
  if (pressed) {
    LCD_DrawLine(right, bottom_edge, right, top);
    LCD_DrawLine(left_edge, top, right, top);
  } else {
    LCD_DrawLine(left_edge, bottom_edge, left_edge, top);
    LCD_DrawLine(left_edge, bottom_edge, right, bottom_edge);
  }

  uint16_t gradient[kGradientSteps];
  gradient[0] = start;
  for (int k = 1; k < kGradientSteps; ++k) gradient[k] = brighten(gradient[k - 1]);

  Set_LCD_CS();
  for (int i = 0; i < body_columns; ++i) {
    LCD_SetCursor(static_cast<uint16_t>(body_left + i), body_bottom);
    for (int k = 0; k < body_rows; ++k) {
      LCD_PutPixel(gradient[k < kGradientSteps ? k : kGradientSteps - 1]);
    }
  }
  Reset_LCD_CS();
  LCD_SetFullScreen();

  LCD_PutStrig(cap_x, cap_y, 1, btn->Text);
}

void LCD_DrawGrid(GridType* Grid, DrawState state) {
  const uint16_t c = state != CLEAR ? Grid->Color : BackColor;
  LCD_SetGraphicsColor(c);

  const int cx = Grid->CenterX, cy = Grid->CenterY;
  const int left = cx - Grid->Width / 2, right = cx + Grid->Width / 2;
  const int lower = cy - Grid->Height / 2, upper = cy + Grid->Height / 2;

  if (Grid->EnableCentralLines == ENABLE) {
    grid_line(static_cast<uint16_t>(left), static_cast<uint16_t>(cy), static_cast<uint16_t>(right),
              static_cast<uint16_t>(cy));
    grid_line(static_cast<uint16_t>(cx), static_cast<uint16_t>(lower), static_cast<uint16_t>(cx),
              static_cast<uint16_t>(upper));
  }
  for (int x = cx; x < right - 10; x += 25) dot_column(x, cy, upper, +1, c);
  for (int x = cx; x > left + 10; x -= 25) dot_column(x, cy, upper, -1, c);
}
