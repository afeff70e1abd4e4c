// HX8352 controller of the 400 x 240 panel: start-up, pixel window, write
// position, the two pixel writers and the library's colour state.
//
// Screen coordinates: X 0..399 left to right, Y 0..239 bottom to top. The
// controller's short axis (registers 0x02-0x05) carries Y, its long axis
// (0x06-0x09) carries X; after each pixel the write position moves to Y + 1,
// and past the window's top back to its bottom row and one column right.
//
// Streaming: Set_LCD_CS(), LCD_SetCursor(x, y), any number of LCD_PutPixel,
// Reset_LCD_CS(). LCD_SetCursor moves only the window's start, so such a run
// wraps at the end the last LCD_SetArea left.
#pragma once
#include <cstdint>

#include "hx8352_GPIO.h"

enum LCD_Direction_TypeDef : uint8_t { _0_degree = 0, _90_degree = 1 };

extern LCD_Direction_TypeDef LCD_Direction;

extern volatile uint16_t TextColor;
extern volatile uint16_t BackColor;
extern volatile uint16_t GraphicsColor;

// Chosen once at start-up, so no inner loop tests the bit depth.
extern void (*LCD_PutPixel)(uint16_t Color);

void LCD_Init(void);
// Busy wait meant as about n ms: a volatile counter up to 10,000 x n.
void LCD_Delay_ms(uint32_t n);
void LCD_Set_ColorBitDepth(uint8_t NumberDepthBits);
void LCD_Change_Direction(uint8_t Direction);
void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos);
void LCD_SetArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos);
void LCD_SetFullScreen(void);
void LCD_FillScreen(uint16_t Color);
void LCD_ClearArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos, uint16_t Color);
// Neither writer touches CS or RS: the caller has selected pixel memory.
void LCD_PutPixel_16bpp(uint16_t Color);
void LCD_PutPixel_18bpp(uint16_t Color);
// The 18-bit pixel without the paint marks, for writers that mark their own.
void lcd_pixel_18bpp(uint16_t Color);

void Set_LCD_CS(void);
void Reset_LCD_CS(void);

// What anything but the trace writer painted since a channel last drew: per
// column, bit 0 for channel A, bit 1 for B and bit 2 for the overlays drawn
// over the traces, and for each bit the lowest and highest row painted while
// it was set (each bit its own rows: one that nobody takes for a while must
// not widen the others'). Each pixel LCD_PutPixel writes is marked at the
// write position this module follows (window and steps as the controller's);
// fills mark their rectangle; the trace writer marks the rows it writes over
// for every bit but its own. A column's run that is unchanged and whose rows
// no mark reaches still shows on the screen.
constexpr uint16_t kLcdColumns = 400;
constexpr uint8_t kLcdMarkOverlay = 4;
constexpr uint8_t kLcdMarkAll = 7;
constexpr int kLcdMarkBits = 3;
// A column's marks side by side, so that one address reaches them all.
struct LcdPaintMarks {
  uint8_t channels;
  uint8_t low[kLcdMarkBits];
  uint8_t high[kLcdMarkBits];
  uint8_t unused;
};
extern LcdPaintMarks LCD_Painted[kLcdColumns];
// Pixels LCD_PutPixel wrote that LCD_FlushMarks has not marked yet.
extern uint32_t LCD_UnmarkedPixels;
void LCD_FlushMarks(void);
void LCD_MarkArea(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1,
                  uint8_t channels = kLcdMarkAll);
// One bit's rows of column X; unmarked, its range is empty.
[[gnu::always_inline]] inline void lcd_mark_bit_rows(int b, uint16_t X, uint16_t from,
                                                     uint16_t to) {
  LcdPaintMarks& m = LCD_Painted[X];
  if (from < m.low[b]) m.low[b] = static_cast<uint8_t>(from);
  if (to > m.high[b]) m.high[b] = static_cast<uint8_t>(to);
}
// Rows from..to (to < 256) of column X < kLcdColumns.
void LCD_MarkRows(uint16_t X, uint16_t from, uint16_t to, uint8_t channels);
// Whether rows from..to of column X may have been painted over since bit b
// (0..2) was last taken there; then forgets that bit's mark of the column.
// The caller has flushed the marks.
[[gnu::always_inline]] inline bool lcd_take_bit(int b, uint16_t X, uint16_t from, uint16_t to) {
  LcdPaintMarks& m = LCD_Painted[X];
  uint8_t& channels = m.channels;
  const auto bit = static_cast<uint8_t>(1u << b);
  if ((channels & bit) == 0) return false;
  uint8_t& low = m.low[b];
  uint8_t& high = m.high[b];
  const bool reached = from <= high && low <= to;
  channels = static_cast<uint8_t>(channels & ~bit);
  low = 255;
  high = 0;
  return reached;
}
// lcd_take_bit for one of the bits 1, 2 or 4, the marks flushed first.
inline bool LCD_TakeMark(uint16_t X, uint8_t bit, uint16_t from, uint16_t to) {
  if (LCD_UnmarkedPixels != 0) LCD_FlushMarks();
  return lcd_take_bit(bit == 1 ? 0 : bit == 2 ? 1 : 2, X, from, to);
}

// The high bytes of the write-position registers 0x02 and 0x06 as last
// written, or 0x100 when unknown (before LCD_Init).
extern uint16_t LCD_PositionHigh[2];

// The bus of a run of writes with its pin records read once into registers,
// not once per byte, and a write position that sends only the bytes that
// change. For the trace writer's columns; every other caller goes through
// LCD_SetCursor and LCD_PutPixel. The caller holds CS; with 18 bits a pixel
// each pixel goes through the 18-bit writer. Inline throughout: the trace
// writer moves the position twice a column.
class LcdStream {
 public:
  LcdStream()
      : data_(LCD_DataPort.GPIOx),
        wr_(WR_LCD.GPIOx),
        rs_(RS_LCD.GPIOx),
        clear_(static_cast<uint32_t>(LCD_portMask) << 16),
        wr_pin_(WR_LCD.Pin),
        rs_pin_(RS_LCD.Pin),
        wide_(LCD_PutPixel == LCD_PutPixel_18bpp) {}
  // One store moves every data line: in BSRR a bit both reset and set is set.
  [[gnu::always_inline]] void byte(uint8_t b) {
    data_->BSRR = clear_ | b;
    wr_->BRR = wr_pin_;
    wr_->BSRR = wr_pin_;
  }
  [[gnu::always_inline]] void pixel(uint16_t color) {
    if (wide_) return lcd_pixel_18bpp(color);
    byte(static_cast<uint8_t>(color >> 8));
    byte(static_cast<uint8_t>(color));
  }
  // What LCD_SetCursor(x, y) leaves, without the high bytes the registers
  // already hold.
  [[gnu::always_inline]] void cursor(uint16_t x, uint16_t y) {
    const uint16_t xh = x >> 8;
    if (xh != LCD_PositionHigh[1]) {
      LCD_PositionHigh[1] = xh;
      index(0x06);
      byte(static_cast<uint8_t>(xh));
    }
    index(0x07);
    byte(static_cast<uint8_t>(x));
    row(y);
  }
  // A new row in the column of the last cursor, whose run did not wrap.
  [[gnu::always_inline]] void row(uint16_t y) {
    if ((y >> 8) != LCD_PositionHigh[0]) {
      LCD_PositionHigh[0] = y >> 8;
      index(0x02);
      byte(static_cast<uint8_t>(y >> 8));
    }
    index(0x03);
    byte(static_cast<uint8_t>(y));
    index(0x22);
  }

 private:
  [[gnu::always_inline]] void index(uint8_t i) {
    rs_->BRR = rs_pin_;
    byte(i);
    rs_->BSRR = rs_pin_;
  }
  GPIO_TypeDef* const data_;
  GPIO_TypeDef* const wr_;
  GPIO_TypeDef* const rs_;
  const uint32_t clear_;
  const uint16_t wr_pin_;
  const uint16_t rs_pin_;
  const bool wide_;
};

void LCD_SetTextColor(uint16_t color);
void LCD_SetGraphicsColor(uint16_t color);
void LCD_SetBackColor(uint16_t color);
uint16_t LCD_GetGraphicsColor(void);
uint16_t LCD_GetTextColor(void);
uint16_t LCD_GetBackColor(void);
