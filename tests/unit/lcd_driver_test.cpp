/*
 * Checks the LCD driver at the level of its bus traffic: the tests call driver functions against
 * the board's panel model and compare the recorded index and data bytes, chip-select edges, pixel
 * positions, elapsed time and store counts. Record() starts the recorded lists afresh, so a test
 * calls it just before the step it examines, and everything done earlier stays out of the
 * comparison. The LcdPowerOnTest cases work on a controller that has not been through LCD_Init,
 * while the LcdTest cases draw straight away. Much of the checking rests on the controller's
 * window: pixels run from its start, wrap at its edges, and the driver is expected to leave the
 * full screen behind after a fill or clear.
 */
#include <utility>

#include <functional>
#include <tuple>

#include "EPM570.h"
#include "EPM570_Registers.h"
#include "lcd_fixture.h"

namespace {

using Events = std::vector<std::string>;

// Names an index byte as the recorder does: I(0x22) gives "I22". The two upper-case digits matter
// because events are compared as exact strings.
std::string I(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "I%02X", v);
  return b;
}
// The same for a data byte; the leading zero is kept, so D(0x6) gives "D06".
std::string D(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "D%02X", v);
  return b;
}

// Compares the whole start-up traffic with the table, then times the gaps between events. Each row
// gives two events, an index and a data byte, after the opening chip select.
TEST_F(LcdPowerOnTest, InitResetsThenWritesTheStartUpTableWithItsWaits) {
  // index, value, wait in LCD_Delay_ms units after the write
  const int table[44][3] = {
      {0x83, 0x02, 0},  {0x85, 0x03, 0},  {0x8C, 0x93, 0},  {0x91, 0x01, 0},  {0x83, 0x00, 0},
      {0x3E, 0xB0, 0},  {0x3F, 0x03, 0},  {0x40, 0x10, 0},  {0x41, 0x56, 0},  {0x42, 0x13, 0},
      {0x43, 0x46, 0},  {0x44, 0x23, 0},  {0x45, 0x76, 0},  {0x46, 0x4F, 0},  {0x47, 0x5F, 0},
      {0x48, 0x4F, 0},  {0x49, 0x4F, 0},  {0x17, 0x61, 0},  {0x2B, 0xF9, 10}, {0x1B, 0x14, 0},
      {0x1A, 0x11, 0},  {0x1C, 0x0D, 0},  {0x1F, 0x3D, 20}, {0x19, 0x0A, 0},  {0x19, 0x1A, 40},
      {0x19, 0x12, 40}, {0x1E, 0x20, 50}, {0x3C, 0x60, 0},  {0x3D, 0x40, 0},  {0x34, 0x38, 0},
      {0x35, 0x38, 0},  {0x24, 0x38, 40}, {0x24, 0x3C, 0},  {0x16, 0x1C, 0},  {0x01, 0x06, 0},
      {0x55, 0x00, 0},  {0x02, 0x00, 0},  {0x03, 0x00, 0},  {0x04, 0x00, 0},  {0x05, 0xEF, 0},
      {0x06, 0x00, 0},  {0x07, 0x00, 0},  {0x08, 0x01, 0},  {0x09, 0x8F, 0}};
  std::vector<board::Time> res_edges;
  board_.gpioc().on_change(4, [&](bool) { res_edges.push_back(board_.clock().now()); });
  // Both are set to something other than what the driver would use for a plain start, so that the
  // checks at the end can tell "left alone" from "set again".
  LCD_PutPixel = LCD_PutPixel_18bpp;
  LCD_Direction = _90_degree;
  Reset_LCD_CS();  // released, as a later call finds it
  const board::Time t0 = board_.clock().now();
  Record();
  LCD_Init();

  Events expected{"CS-"};
  for (const auto& row : table) {
    expected.push_back(I(row[0]));
    expected.push_back(D(row[1]));
  }
  // The sequence ends by selecting index 0x22 with no data byte, so that pixel data can follow
  // directly.
  expected.push_back(I(0x22));
  expected.push_back("CS+");
  ASSERT_EQ(events_, expected);
  // The waits are the driver's own count, 2.5 ms a unit, not the SysTick
  // delay's milliseconds. RES was low from power-on, is pulled low again,
  // held 1 unit, then 5 units pass before the controller is selected.
  const board::Time unit = board::us(2500);
  // Pulling a line low that is already low is no change, so the single edge seen is the release of
  // RES.
  ASSERT_EQ(res_edges.size(), 1u);
  EXPECT_GE(res_edges[0] - t0, unit);
  EXPECT_LT(res_edges[0] - t0, unit + board::us(50));
  EXPECT_GE(times_[0] - res_edges[0], 5 * unit);
  EXPECT_LT(times_[0] - res_edges[0], 5 * unit + board::us(50));
  // times_[0] is the chip select, so the data byte of row n is event 2 + 2n and the next index
  // byte is one later. Row 18 (0x2B, wait 10) must show 25 ms to 25.05 ms between events 38 and
  // 39. For the last row the next event is the closing index 0x22.
  for (int n = 0; n < 44; ++n) {
    const board::Time gap = times_[2 + 2 * n + 1] - times_[2 + 2 * n];
    EXPECT_GE(gap, table[n][2] * unit) << "after write " << n + 1;
    EXPECT_LT(gap, table[n][2] * unit + board::us(50)) << "after write " << n + 1;
  }
  EXPECT_EQ(panel().reg(0x16), 0x1C);
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
  EXPECT_EQ(panel().index(), 0x22);
  // The writer and the orientation variable are left alone.
  EXPECT_EQ(LCD_PutPixel, &LCD_PutPixel_18bpp);
  EXPECT_EQ(LCD_Direction, _90_degree);
}

// Firmware that skips the controller's power-up: the panel stays dark and
// says why. LCD_Init itself switches it on.
TEST_F(LcdPowerOnTest, PixelsBeforeThePowerUpSequenceAreRefused) {
  // Pin set-up and reset only, so that each row below differs from a proper start in its register
  // writes alone.
  const auto reset_pulse = [] {
    delay_init();
    LCD_PinsInit();
    lcd_line_high(RD_LCD);
    lcd_line_high(WR_LCD);
    lcd_line_high(RS_LCD);
    lcd_line_low(RES_LCD);
    delay_ms(1);
    lcd_line_high(RES_LCD);
    delay_ms(5);
  };
  const struct {
    const char* broken;
    std::function<void()> firmware;
    const char* complaint;
  } rows[] = {
      {"no power-up at all",
       [&] {
         reset_pulse();
         LCD_Change_Direction(0);
         LCD_FillScreen(0xFFFF);
       },
       "lcd: pixel written before the power-up sequence has switched the display on"},
      {"a register left out",
       [&] {
         // The second write should be 0x85; going straight to 0x8C is reported at that write, not
         // at the first pixel.
         reset_pulse();
         Set_LCD_CS();
         lcd_write_register(0x83, 0x02);
         lcd_write_register(0x8C, 0x93);
         Reset_LCD_CS();
       },
       "lcd: register 0x8C = 0x93 where the power-up sequence has 0x85 = 0x03 (write 2 of 33); "
       "the display stays off"},
  };
  // Exactly one complaint is expected per row, even though the first row goes on to fill the whole
  // screen.
  for (const auto& r : rows) {
    const auto said = complaints_on_own_board(board_, r.firmware);
    EXPECT_EQ(said, std::vector<std::string>{r.complaint}) << r.broken;
  }
  EXPECT_FALSE(panel().display_on());
  LCD_Init();
  EXPECT_TRUE(panel().display_on());
}

// A count to 10,000 x n costs the board what the chip's loop costs, 18 cycles
// a count at 72 MHz (2.5 ms a unit), in one step: no register access, no
// SysTick, whatever state the SysTick delay is in.
TEST_F(LcdPowerOnTest, DelayCountsItsCyclesWithoutTheBus) {
  // With SysTick stopped and its reload at zero, a delay that leaned on it could not give the
  // right times.
  SysTick->CTRL = 0;
  SysTick->LOAD = 0;
  // The match is exact: 0 must take no time at all, and 50 takes 125 ms.
  for (const uint32_t n : {0u, 1u, 4u, 50u}) {
    const board::Time t0 = board_.clock().now();
    const uint64_t accesses = board_.accesses();
    LCD_Delay_ms(n);
    EXPECT_EQ(board_.clock().now() - t0, board::us(2500) * n) << n;
    EXPECT_EQ(board_.accesses(), accesses) << n;
  }
}

// Y goes to registers 0x02 and 0x03, X to 0x06 and 0x07, high byte first: 291 is 0x123, sent as 01
// and 23, and 69 is 0x45. The chip is selected before recording starts, so any CS event in the
// list would come from LCD_SetCursor.
TEST_F(LcdTest, SetCursorWritesTheStartRegistersAndLeavesCsAlone) {
  Set_LCD_CS();
  Record();
  LCD_SetCursor(291, 69);
  EXPECT_EQ(events_, (Events{"I02", "D00", "I03", "D45", "I06", "D01", "I07", "D23", "I22"}));
  // Only the start moves; the window's end stays at the full screen.
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{291, 69, 399, 239}));
  // The second pixel lands one row down, not one column across: Y advances first in this
  // orientation.
  LCD_PutPixel(0x1234);
  LCD_PutPixel(0x4321);
  Reset_LCD_CS();
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{291, 69, 0x1234}, {291, 70, 0x4321}}));
}

// 0xF81F has red and blue full and green zero. The 16-bit writer sends its two halves; the 18-bit
// writer sends one byte per colour, each left-aligned, so blue 0x1F becomes 0xF8. Both must arrive
// as the same colour.
TEST_F(LcdTest, MagentaThroughBothWriters) {
  struct Case {
    void (*writer)(uint16_t);
    board::Hx8352Panel::PixelFormat format;
    Events bytes;
  };
  const Case cases[] = {
      {LCD_PutPixel_16bpp, board::Hx8352Panel::PixelFormat::Rgb565, {"DF8", "D1F"}},
      {LCD_PutPixel_18bpp, board::Hx8352Panel::PixelFormat::Rgb666, {"DF8", "D00", "DF8"}},
  };
  for (const Case& c : cases) {
    // The panel has to expect the same number of bytes per pixel as the writer sends, two or
    // three, or it would split the stream in the wrong places.
    panel().set_pixel_format(c.format);
    Set_LCD_CS();
    LCD_SetCursor(5, 6);
    Record();
    c.writer(0xF81F);
    Reset_LCD_CS();
    Events expected = c.bytes;
    expected.push_back("CS+");
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{5, 6, 0xF81F}}));
  }
}

// Only 18 selects the 18-bit writer. It is set again before every other value, so a call that
// merely ignored 16, 8, 0 or 24 would be caught.
TEST_F(LcdTest, BitDepthSelectsTheWriter) {
  const std::pair<uint8_t, void (*)(uint16_t)> cases[] = {
      {18, LCD_PutPixel_18bpp}, {16, LCD_PutPixel_16bpp}, {18, LCD_PutPixel_18bpp},
      {8, LCD_PutPixel_16bpp},  {18, LCD_PutPixel_18bpp}, {0, LCD_PutPixel_16bpp},
      {18, LCD_PutPixel_18bpp}, {24, LCD_PutPixel_16bpp}};
  for (const auto& [bits, writer] : cases) {
    LCD_Set_ColorBitDepth(bits);
    EXPECT_EQ(LCD_PutPixel, writer) << int(bits);
  }
}

// Both corners are inclusive, so equal corners mean one pixel, not none.
TEST_F(LcdTest, ClearAreaOfOnePixelLeavesTheFullWindow) {
  Record();
  LCD_ClearArea(123, 45, 123, 45, 0x07E0);
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{123, 45, 0x07E0}}));
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
  EXPECT_EQ(board_.gpioc().level(0), true);  // released
}

TEST_F(LcdTest, ClearAreaPaintsTheRectangleColumnByColumn) {
  Record();
  LCD_ClearArea(10, 20, 12, 21, 0xABCD);
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{10, 20, 0xABCD},
                                              {10, 21, 0xABCD},
                                              {11, 20, 0xABCD},
                                              {11, 21, 0xABCD},
                                              {12, 20, 0xABCD},
                                              {12, 21, 0xABCD}}));
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
}

// Either axis reversed means an empty area. The last case reverses both, where a plain product of
// the extents, (-398) x (-238), would come out positive and paint. The small window set first
// shows that the full one is restored even when nothing is painted.
TEST_F(LcdTest, InvertedClearAreaPaintsNothingAndRestoresTheWindow) {
  LCD_SetArea(100, 100, 150, 120);
  const std::tuple<uint16_t, uint16_t, uint16_t, uint16_t> cases[] = {
      {20, 10, 19, 10}, {20, 10, 20, 9}, {399, 239, 0, 0}};
  for (auto [x0, y0, x1, y1] : cases) {
    Record();
    LCD_ClearArea(x0, y0, x1, y1, 0xFFFF);
    EXPECT_TRUE(pixels_.empty());
    EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
  }
}

// A 2 x 2 window given five pixels: the fifth overwrites the first.
TEST_F(LcdTest, AreaRunWrapsAtTheWindowEdgesBackToItsStart) {
  LCD_SetArea(398, 238, 399, 239);
  Record();
  Set_LCD_CS();
  for (uint16_t c = 1; c <= 5; ++c) LCD_PutPixel(c);
  Reset_LCD_CS();
  EXPECT_EQ(pixels_,
            (std::vector<PixelWrite>{
                {398, 238, 1}, {398, 239, 2}, {399, 238, 3}, {399, 239, 4}, {398, 238, 5}}));
}

// Values next to 0 and 90 are included, so the match must be exact. The small window would show up
// any reset to full screen.
TEST_F(LcdTest, OtherDirectionsWriteNothing) {
  LCD_SetArea(100, 100, 150, 120);
  for (uint8_t d : {1, 45, 89, 91, 180, 255}) {
    const uint64_t before = board_.accesses();
    LCD_Change_Direction(d);
    EXPECT_EQ(board_.accesses(), before) << int(d);
    EXPECT_EQ(LCD_Direction, _0_degree);
  }
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{100, 100, 150, 120}));
}

TEST_F(LcdTest, NinetyDegreesSwapsTheWindowAxesAndZeroRestoresThem) {
  Record();
  LCD_Change_Direction(90);
  // Registers 0x02 to 0x05 now carry the X range, 0 to 0x18F (399), and 0x06 to 0x09 the Y range,
  // 0 to 0xEF (239). Register 0x16 is written in a chip-select period of its own, ahead of the
  // window.
  EXPECT_EQ(events_, (Events{"CS-", "I16", "DBC", "CS+", "CS-", "I02", "D00", "I03",
                             "D00", "I04", "D01", "I05", "D8F", "I06", "D00", "I07",
                             "D00", "I08", "D00", "I09", "DEF", "I22", "CS+"}));
  EXPECT_EQ(LCD_Direction, _90_degree);
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
  // Exchanged axes: a run now steps along X.
  Record();
  LCD_SetArea(10, 20, 11, 21);
  Set_LCD_CS();
  for (uint16_t c = 1; c <= 3; ++c) LCD_PutPixel(c);
  Reset_LCD_CS();
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{10, 20, 1}, {11, 20, 2}, {10, 21, 3}}));

  Record();
  LCD_Change_Direction(0);
  // The ranges trade places again: 0xEF ends the first pair and 0x18F the second.
  EXPECT_EQ(events_, (Events{"CS-", "I16", "D1C", "CS+", "CS-", "I02", "D00", "I03",
                             "D00", "I04", "D00", "I05", "DEF", "I06", "D00", "I07",
                             "D00", "I08", "D01", "I09", "D8F", "I22", "CS+"}));
  EXPECT_EQ(LCD_Direction, _0_degree);
}

// The fill is the hot path: 8 line stores per pixel (two bytes of four
// stores each) plus one window set-up.
TEST_F(LcdTest, FillCostsEightStoresPerPixelPlusOneWindowSetUp) {
  LCD_SetArea(100, 100, 150, 120);
  const uint64_t s0 = stores(), l0 = line_stores(), p0 = panel().pixels();
  LCD_FillScreen(0x324B);
  // 400 x 240 pixels, the full screen, although a smaller window was set before.
  EXPECT_EQ(panel().pixels() - p0, 96000u);
  EXPECT_EQ(stores() - s0, 8u * 96000u + 90u);
  EXPECT_EQ(line_stores() - l0, stores() - s0);  // nothing but BSRR and BRR
  for (int y : {0, 120, 239})
    for (int x : {0, 200, 399}) EXPECT_EQ(panel().framebuffer().at(x, y), 0x324B);
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));

  // ClearArea: two window set-ups around the stream, any pixel count.
  const std::pair<uint16_t, uint64_t> cases[] = {{9, 100}, {19, 200}, {10, 110}};
  // Corners are inclusive, so x1 = 9 with y from 0 to 9 is 100 pixels and 978 stores. The second
  // set-up accounts for 178 - 90 = 88 of them.
  for (auto [x1, count] : cases) {
    const uint64_t before = stores();
    LCD_ClearArea(0, 0, x1, 9, 0);
    EXPECT_EQ(stores() - before, 8u * count + 178u) << count;
  }
}

// LCD_SetArea leaves index 0x22 selected, and the controller keeps it while deselected. The stream
// is therefore data bytes only, with no index byte after CS falls.
TEST_F(LcdTest, StreamAfterAreaKeepsTheIndexAcrossCs) {
  LCD_SetArea(50, 60, 50, 62);  // releases CS
  EXPECT_TRUE(board_.gpioc().level(0));
  Record();
  Set_LCD_CS();
  LCD_PutPixel(0x0001);
  LCD_PutPixel(0x0002);
  Reset_LCD_CS();
  EXPECT_EQ(events_, (Events{"CS-", "D00", "D01", "D00", "D02", "CS+"}));
  EXPECT_EQ(pixels_, (std::vector<PixelWrite>{{50, 60, 1}, {50, 61, 2}}));
  LCD_SetFullScreen();
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
}

TEST_F(LcdTest, BacklightFollowsCpldRegister12Bit7) {
  EPM570_Signals_Init();
  EPM570_Write_Register(hw::cpld::kExtPin1, 0x80);
  EXPECT_TRUE(panel().backlight_on());
  LCD_FillScreen(0xFFFF);
  EXPECT_EQ(panel().picture().at(0, 0), 0xFFFF);
  // 0x7F sets every bit except bit 7, so the backlight must depend on that bit alone.
  EPM570_Write_Register(hw::cpld::kExtPin1, 0x7F);
  EXPECT_FALSE(panel().backlight_on());
  // The picture is what can be seen, the framebuffer what is stored. Unlit white shows at a
  // quarter, 31 to 7 and 63 to 15, while the stored pixel stays 0xFFFF.
  EXPECT_EQ(panel().picture().at(0, 0), (7 << 11) | (15 << 5) | 7);
  EXPECT_EQ(panel().framebuffer().at(0, 0), 0xFFFF);
}

}  // namespace
