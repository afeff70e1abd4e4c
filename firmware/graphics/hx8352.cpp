#include "hx8352.h"

LCD_Direction_TypeDef LCD_Direction = _0_degree;

volatile uint16_t TextColor = 0;
volatile uint16_t BackColor = 0;
volatile uint16_t GraphicsColor = 0;

void (*LCD_PutPixel)(uint16_t Color) = LCD_PutPixel_16bpp;

LcdPaintMarks LCD_Painted[kLcdColumns];
uint32_t LCD_UnmarkedPixels = 0;
uint16_t LCD_PositionHigh[2] = {0x100, 0x100};

namespace {

constexpr uint16_t kWidth = 400;
constexpr uint16_t kHeight = 240;
constexpr uint8_t kPixelMemory = 0x22;
constexpr uint8_t kOrientation = 0x16;

// Power, gamma and panel set-up (index, value); the waits let the supply
// circuits settle. The last eight writes open the full-screen window.
constexpr uint8_t kInitSequence[][2] = {
    {0x83, 0x02}, {0x85, 0x03}, {0x8C, 0x93}, {0x91, 0x01}, {0x83, 0x00}, {0x3E, 0xB0},
    {0x3F, 0x03}, {0x40, 0x10}, {0x41, 0x56}, {0x42, 0x13}, {0x43, 0x46}, {0x44, 0x23},
    {0x45, 0x76}, {0x46, 0x4F}, {0x47, 0x5F}, {0x48, 0x4F}, {0x49, 0x4F}, {0x17, 0x61},
    {0x2B, 0xF9}, {0x1B, 0x14}, {0x1A, 0x11}, {0x1C, 0x0D}, {0x1F, 0x3D}, {0x19, 0x0A},
    {0x19, 0x1A}, {0x19, 0x12}, {0x1E, 0x20}, {0x3C, 0x60}, {0x3D, 0x40}, {0x34, 0x38},
    {0x35, 0x38}, {0x24, 0x38}, {0x24, 0x3C}, {0x16, 0x1C}, {0x01, 0x06}, {0x55, 0x00},
    {0x02, 0x00}, {0x03, 0x00}, {0x04, 0x00}, {0x05, 0xEF}, {0x06, 0x00}, {0x07, 0x00},
    {0x08, 0x01}, {0x09, 0x8F},
};
// The few waits apart from the table, which they would widen by a third:
// after write `after` (counted from 1), `units` of LCD_Delay_ms. The last
// entry is past every write.
struct InitWait {
  uint8_t after;
  uint8_t units;
};
constexpr InitWait kInitWaits[] = {{19, 10}, {23, 20}, {25, 40}, {26, 40},
                                   {27, 50}, {32, 40}, {0xFF, 0}};
static_assert(sizeof kInitSequence / sizeof kInitSequence[0] == 44);

void write_pair(uint8_t high_index, uint16_t value) {
  if (high_index == 0x02) LCD_PositionHigh[0] = value >> 8;
  if (high_index == 0x06) LCD_PositionHigh[1] = value >> 8;
  lcd_write_register(high_index, static_cast<uint8_t>(value >> 8));
  lcd_write_register(static_cast<uint8_t>(high_index + 1), static_cast<uint8_t>(value));
}

// The write position and window as the controller keeps them (0 degrees),
// and the pixels LCD_PutPixel wrote from that position on, for the paint
// marks: they are marked when the position moves or the marks are read.
struct Position {
  uint16_t x, y, x0, y0, x1, y1;
  bool wrapped;  // a run went past the window's top: the position is lost
};
Position pos = {0, 0, 0, 0, kWidth - 1, kHeight - 1, false};

void flush_marks() {
  if (LCD_UnmarkedPixels == 0) return;
  const uint32_t top = pos.y + LCD_UnmarkedPixels - 1;
  if (LCD_Direction != _0_degree) {
    LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
  } else if (!pos.wrapped && top <= pos.y1 && top < kHeight) {
    LCD_MarkArea(pos.x, pos.y, pos.x, static_cast<uint16_t>(top));
    pos.y = static_cast<uint16_t>(top + 1);
  } else {
    LCD_MarkArea(pos.x < pos.x0 ? pos.x : pos.x0, 0, pos.x > pos.x1 ? pos.x : pos.x1, 255);
    pos.wrapped = true;
  }
  LCD_UnmarkedPixels = 0;
}

void move_to(uint16_t x, uint16_t y) {
  flush_marks();
  pos.x = x;
  pos.y = y;
  pos.wrapped = false;
}

void raw_pixel_16bpp(uint16_t Color) {
  lcd_write_byte(static_cast<uint8_t>(Color >> 8));
  lcd_write_byte(static_cast<uint8_t>(Color));
}

// Each component left-aligned in its byte, the low bits zero.
void raw_pixel_18bpp(uint16_t Color) {
  lcd_write_byte(static_cast<uint8_t>((Color >> 8) & 0xF8u));
  lcd_write_byte(static_cast<uint8_t>((Color >> 3) & 0xFCu));
  lcd_write_byte(static_cast<uint8_t>((Color << 3) & 0xF8u));
}

// Two pixels per pass; the writer is fetched once, not per pixel. The caller
// marks the area.
void stream_pixels(uint32_t count, uint16_t Color) {
  void (*const put)(uint16_t) =
      LCD_PutPixel == LCD_PutPixel_18bpp ? raw_pixel_18bpp : raw_pixel_16bpp;
  for (uint32_t pairs = count / 2; pairs != 0; --pairs) {
    put(Color);
    put(Color);
  }
  if (count & 1u) put(Color);
}

// The window's columns at the current orientation.
void set_window(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos) {
  Set_LCD_CS();
  if (LCD_Direction == _0_degree) {
    write_pair(0x02, Y0pos);
    write_pair(0x04, Y1pos);
    write_pair(0x06, X0pos);
    write_pair(0x08, X1pos);
  } else {
    write_pair(0x02, X0pos);
    write_pair(0x04, X1pos);
    write_pair(0x06, Y0pos);
    write_pair(0x08, Y1pos);
  }
  lcd_write_index(kPixelMemory);
  Reset_LCD_CS();
  move_to(X0pos, Y0pos);
  pos.x0 = X0pos;
  pos.y0 = Y0pos;
  pos.x1 = X1pos;
  pos.y1 = Y1pos;
}

}  // namespace

void LCD_MarkRows(uint16_t X, uint16_t from, uint16_t to, uint8_t channels) {
  channels &= kLcdMarkAll;
  LCD_Painted[X].channels |= channels;
  for (int b = 0; b < kLcdMarkBits; ++b)
    if (channels & (1u << b)) lcd_mark_bit_rows(b, X, from, to);
}

void LCD_MarkArea(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, uint8_t channels) {
  if (X1 >= kLcdColumns) X1 = kLcdColumns - 1;
  if (Y1 > 255) Y1 = 255;
  for (uint16_t x = X0; x <= X1; ++x) LCD_MarkRows(x, Y0, Y1, channels);
}

void LCD_FlushMarks(void) { flush_marks(); }

// The driver's own wait, which needs nothing set up (no SysTick). Not the
// "ms" it is named for: a unit costs the chip about 2.5 ms.
void LCD_Delay_ms(uint32_t n) {
  volatile uint32_t count = 0;
  Platform_BusyCount(count, 10000u * n);
}

void Set_LCD_CS(void) { lcd_line_low(CS_LCD); }
void Reset_LCD_CS(void) { lcd_line_high(CS_LCD); }

void LCD_Init(void) {
  lcd_line_high(RD_LCD);
  lcd_line_high(WR_LCD);
  lcd_line_high(RS_LCD);
  lcd_line_low(RES_LCD);
  LCD_Delay_ms(1);
  lcd_line_high(RES_LCD);
  LCD_Delay_ms(5);
  Set_LCD_CS();
  const InitWait* wait = kInitWaits;
  uint8_t written = 0;
  for (const auto& step : kInitSequence) {
    lcd_write_register(step[0], step[1]);
    if (++written == wait->after) LCD_Delay_ms((wait++)->units);
  }
  lcd_write_index(kPixelMemory);
  Reset_LCD_CS();
  // The sequence's last writes leave both high bytes 0.
  LCD_PositionHigh[0] = LCD_PositionHigh[1] = 0;
  LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
}

void LCD_Set_ColorBitDepth(uint8_t NumberDepthBits) {
  LCD_PutPixel = NumberDepthBits == 18 ? LCD_PutPixel_18bpp : LCD_PutPixel_16bpp;
}

void LCD_Change_Direction(uint8_t Direction) {
  uint8_t value;
  LCD_Direction_TypeDef direction;
  if (Direction == 0) {
    value = 0x1C;
    direction = _0_degree;
  } else if (Direction == 90) {
    value = 0xBC;
    direction = _90_degree;
  } else {
    return;
  }
  Set_LCD_CS();
  lcd_write_register(kOrientation, value);
  Reset_LCD_CS();
  LCD_Direction = direction;
  LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
  set_window(0, 0, kWidth - 1, kHeight - 1);
}

void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos) {
  move_to(Xpos, Ypos);
  write_pair(0x02, Ypos);
  write_pair(0x06, Xpos);
  lcd_write_index(kPixelMemory);
}

void LCD_SetArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos) {
  set_window(X0pos, Y0pos, X1pos, Y1pos);
}

void LCD_SetFullScreen(void) { set_window(0, 0, kWidth - 1, kHeight - 1); }

void LCD_FillScreen(uint16_t Color) {
  LCD_SetArea(0, 0, kWidth - 1, kHeight - 1);
  LCD_MarkArea(0, 0, kWidth - 1, kHeight - 1);
  Set_LCD_CS();
  stream_pixels(static_cast<uint32_t>(kWidth) * kHeight, Color);
  Reset_LCD_CS();
}

// An inverted rectangle paints nothing: its unsigned size would wrap into a
// run of tens of thousands of pixels across the screen.
void LCD_ClearArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos, uint16_t Color) {
  if (X1pos >= X0pos && Y1pos >= Y0pos) {
    LCD_SetArea(X0pos, Y0pos, X1pos, Y1pos);
    if (LCD_Direction == _0_degree)
      LCD_MarkArea(X0pos, Y0pos, X1pos, Y1pos);
    else
      LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
    Set_LCD_CS();
    stream_pixels(static_cast<uint32_t>(X1pos - X0pos + 1) * (Y1pos - Y0pos + 1), Color);
    Reset_LCD_CS();
  }
  set_window(0, 0, kWidth - 1, kHeight - 1);
}

void LCD_PutPixel_16bpp(uint16_t Color) {
  ++LCD_UnmarkedPixels;
  raw_pixel_16bpp(Color);
}

void lcd_pixel_18bpp(uint16_t Color) { raw_pixel_18bpp(Color); }

void LCD_PutPixel_18bpp(uint16_t Color) {
  ++LCD_UnmarkedPixels;
  raw_pixel_18bpp(Color);
}

void LCD_SetTextColor(uint16_t color) { TextColor = color; }
void LCD_SetGraphicsColor(uint16_t color) { GraphicsColor = color; }
void LCD_SetBackColor(uint16_t color) { BackColor = color; }
uint16_t LCD_GetGraphicsColor(void) { return GraphicsColor; }
uint16_t LCD_GetTextColor(void) { return TextColor; }
uint16_t LCD_GetBackColor(void) { return BackColor; }
