/*
 * Drives the LCD panel model through GPIO register writes and checks its framebuffer, window,
 * cursor, trace and complaints. Rig builds the bus traffic in layers: Line sets a pin, Byte
 * strobes eight data bits, Index and Reg address registers, and Window leaves the panel ready for
 * Pixel. Start comes first in normal use, since the model objects to bytes during reset or too
 * soon after it. PanelTest cases must end without complaints, while PanelMisuse gives each faulty
 * sequence its own Rig and expects exactly one.
 */
#include "board/hx8352_panel.h"
#include "hw/stm32f103_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

namespace {

using board::Hx8352Panel;

constexpr uint32_t kCrl = 0x00, kBsrr = 0x10, kBrr = 0x14;
constexpr int kCs = 0, kRs = 1, kWr = 2, kRes = 4, kRd = 12;

// Drives the panel's pins the way a firmware would, one store per line
// change, straight into the GPIO models.
struct Rig {
  Rig() {
    board.set_complaint_handler([](const std::string&) {});
    board.gpioa().write(kCrl, 0x33333333u, 4);  // PA0-PA7 push-pull outputs
    board.gpioc().write(kCrl, 0x44434333u, 4);  // PC0, PC1, PC2, PC4 outputs
  }
  void Line(int pin, bool high) { board.gpioc().write(high ? kBsrr : kBrr, 1u << pin, 4); }
  // Clears all eight lines, then sets the ones in v, so no bit of the previous byte survives. The
  // data is in place before WR falls and stays through the rise.
  void Byte(uint8_t v) {
    board.gpioa().write(kBrr, 0xFFu, 4);
    board.gpioa().write(kBsrr, v, 4);
    Line(kWr, false);
    Line(kWr, true);
  }
  // RS is low only for the index byte and goes back high, so a Byte that follows counts as data
  // without further setup.
  void Index(uint8_t i) {
    Line(kRs, false);
    Byte(i);
    Line(kRs, true);
  }
  void Reg(uint8_t i, uint8_t v) {
    Index(i);
    Byte(v);
  }
  // High byte at i, low byte at i + 1: Pair(0x08, 399) writes 0x01 to 0x08 and 0x8F to 0x09.
  void Pair(uint8_t i, uint16_t v) {
    Reg(i, static_cast<uint8_t>(v >> 8));
    Reg(static_cast<uint8_t>(i + 1), static_cast<uint8_t>(v));
  }
  // Reset, the start-up time, selected, and (unless told) powered up.
  void Start(bool power_up = true) {
    // CS goes high first, so the WR edge that may follow finds the panel deselected.
    Line(kCs, true);
    Line(kWr, true);
    Line(kRs, true);
    Line(kRes, false);
    board.clock().advance(board::ms(1));
    Line(kRes, true);
    // Exactly the wait the model asks for; 4.9 ms draws a complaint in PanelMisuse.
    board.clock().advance(board::ms(5));
    Line(kCs, false);
    if (power_up) PowerUp();
  }
  // The controller's power-up sequence with its waits: the display comes on.
  void PowerUp() {
    for (const auto& s : Hx8352Panel::kPowerUp) {
      Reg(s.index, s.value);
      board.clock().advance(board::ms(s.wait_ms));
    }
  }
  // Window on the controller's axes: A from 0x02-0x05, B from 0x06-0x09.
  void Window(uint16_t a0, uint16_t a1, uint16_t b0, uint16_t b1) {
    Pair(0x02, a0);
    Pair(0x04, a1);
    Pair(0x06, b0);
    Pair(0x08, b1);
    // Selecting 0x22 last makes the following data bytes pixels; after a later register write it
    // has to be selected again.
    Index(0x22);
  }
  void Pixel(uint16_t c) {
    Byte(static_cast<uint8_t>(c >> 8));
    Byte(static_cast<uint8_t>(c));
  }
  size_t Complaints(const std::string& what) const {
    size_t n = 0;
    for (const std::string& c : board.complaints()) n += c.find(what) != std::string::npos;
    return n;
  }

  // Declared before panel, which is constructed from it and must be destroyed first.
  board::Board board;
  Hx8352Panel panel{board};
};

class PanelTest : public ::testing::Test, public Rig {
 protected:
  void TearDown() override {
    // front() is evaluated only when the expectation fails, so it is never called on an empty
    // list.
    EXPECT_TRUE(board.complaints().empty()) << board.complaints().front();
  }
};

// With 0x16 = 0x1C axis A runs along y and is stepped first, so pixel n lands at x = n / 240, y =
// n % 240. Pixel 240 opens column 1 and pixel 95760 = 399 * 240 opens the last column.
TEST_F(PanelTest, FullPanelRunWrapsFromTheTopRightBackToTheOrigin) {
  Start();
  Reg(0x16, 0x1C);
  Window(0, 239, 0, 399);
  for (uint32_t n = 0; n <= 96000; ++n) Pixel(static_cast<uint16_t>(n));
  const board::Framebuffer& fb = panel.framebuffer();
  struct Case {
    int x, y;
    uint16_t pixel;
  };
  const Case cases[] = {{0, 1, 1},
                        {0, 239, 239},
                        {1, 0, 240},
                        {399, 0, 95760 & 0xFFFF},
                        {399, 239, 95999 & 0xFFFF},
                        {0, 0, 96000 & 0xFFFF}};  // the 96001st pixel wrapped
  for (const Case& c : cases) EXPECT_EQ(fb.at(c.x, c.y), c.pixel) << c.x << ", " << c.y;
  EXPECT_EQ(panel.pixels(), 96001u);
  EXPECT_EQ(panel.cursor_x(), 0);
  EXPECT_EQ(panel.cursor_y(), 1);
}

// The fifth pixel into a 2 x 2 window comes back to the start corner. Window lists x0, y0, x1, y1,
// though the registers take the y range first here.
TEST_F(PanelTest, SmallWindowWrapsAtItsOwnEdges) {
  Start();
  Reg(0x16, 0x1C);
  Window(238, 239, 398, 399);
  std::vector<std::pair<int, int>> at;
  panel.on_pixel([&](int x, int y, uint16_t) { at.emplace_back(x, y); });
  for (uint16_t c = 0; c < 5; ++c) Pixel(c);
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{
                    {398, 238}, {398, 239}, {399, 238}, {399, 239}, {398, 238}}));
  EXPECT_EQ(panel.window(), (Hx8352Panel::Window{398, 238, 399, 239}));
}

TEST_F(PanelTest, StartRegistersMoveTheWritePositionEndsDoNot) {
  Start();
  Reg(0x16, 0x1C);
  Window(0, 239, 0, 399);
  Pair(0x04, 100);  // a new end leaves the position where it is
  EXPECT_EQ(panel.cursor_y(), 0);
  // Axis A start 99 goes to y and axis B start 7 to x, both taking effect before 0x22 is selected
  // again.
  Pair(0x02, 99);
  Pair(0x06, 7);
  EXPECT_EQ(panel.cursor_x(), 7);
  EXPECT_EQ(panel.cursor_y(), 99);
  // Pair left 0x07 selected, so without this the pixel bytes would be taken as data for that
  // register.
  Index(0x22);
  Pixel(1);
  Pixel(2);
  Pixel(3);  // past the end (100): back to the start row, next column
  EXPECT_EQ(panel.framebuffer().at(7, 99), 1);
  EXPECT_EQ(panel.framebuffer().at(7, 100), 2);
  EXPECT_EQ(panel.framebuffer().at(8, 99), 3);
}

// The grid puts dots in column 400: taken, counted and dropped, like the
// controller's counter addressing no cell.
TEST_F(PanelTest, PixelsBeyondThePanelAreDropped) {
  Start();
  Reg(0x16, 0x1C);
  // Column 400 is one past the last x, and row 240 below is one past the last y; both pixels count
  // in pixels() as well as in dropped().
  Window(0, 239, 400, 400);
  Pixel(1);
  Window(240, 240, 0, 399);
  Pixel(2);
  EXPECT_EQ(panel.pixels(), 2u);
  EXPECT_EQ(panel.dropped(), 2u);
  EXPECT_EQ(panel.framebuffer(), board::Framebuffer{});
}

// 0xBC makes axis A run along x, so pixel n lands at x = n % 400, y = n / 400, and pixel 400
// starts row 1.
TEST_F(PanelTest, ExchangedAxesStepAlongX) {
  Start();
  Reg(0x16, 0xBC);
  Window(0, 399, 0, 239);
  for (uint16_t n = 0; n <= 400; ++n) Pixel(n);
  EXPECT_EQ(panel.framebuffer().at(399, 0), 399);
  EXPECT_EQ(panel.framebuffer().at(0, 1), 400);
  EXPECT_EQ(panel.window(), (Hx8352Panel::Window{0, 0, 399, 239}));
}

// Three bytes a pixel, cut to 5, 6 and 5 bits: 0x04 >> 3 gives 0 for red and blue, 0x04 >> 2 gives
// 1 for green, hence 0x0020.
TEST_F(PanelTest, EighteenBitPixelsKeepTheirTopBits) {
  panel.set_pixel_format(Hx8352Panel::PixelFormat::Rgb666);
  Start();
  Reg(0x16, 0x1C);
  Window(0, 239, 0, 399);
  const uint8_t bytes[][3] = {{0xF8, 0x00, 0xF8}, {0xFC, 0xFC, 0xFC}, {0x04, 0x04, 0x04}};
  for (const auto& b : bytes)
    for (uint8_t v : b) Byte(v);
  EXPECT_EQ(panel.framebuffer().at(0, 0), 0xF81F);
  EXPECT_EQ(panel.framebuffer().at(0, 1), 0xFFFF);
  EXPECT_EQ(panel.framebuffer().at(0, 2), 0x0020);
  EXPECT_EQ(panel.pixels(), 3u);
}

TEST_F(PanelTest, ResetRestoresTheRegistersAndKeepsThePixels) {
  Start();
  Reg(0x16, 0x1C);
  Window(10, 20, 30, 40);
  Pixel(0xABCD);
  Line(kCs, true);
  Start(false);
  EXPECT_EQ(panel.reg(0x16), 0x00);
  EXPECT_EQ(panel.index(), 0x00);
  EXPECT_EQ(panel.window(), (Hx8352Panel::Window{0, 0, 399, 239}));
  EXPECT_EQ(panel.framebuffer().at(30, 10), 0xABCD);
  // Dark until powered up again, with the memory as it was.
  EXPECT_FALSE(panel.display_on());
  // picture() is black while the display is off; framebuffer() still returns the stored pixels.
  EXPECT_EQ(panel.picture().at(30, 10), 0x0000);
  PowerUp();
  EXPECT_EQ(panel.picture().at(30, 10), 0xABCD);
}

TEST_F(PanelTest, RegisterWritesAreTracedPixelsAreNot) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("lcd_trace_" + std::to_string(getpid()))).string();
  Start();
  // Opened after Start so the power-up writes stay out of the file.
  ASSERT_TRUE(board.trace().open(path));
  Reg(0x16, 0x1C);
  Index(0x22);
  Pixel(0x1234);
  Reg(0x05, 0xEF);
  board.trace().flush();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(l.find(' ') + 1));
  std::filesystem::remove(path);
  EXPECT_EQ(lines, (std::vector<std::string>{"lcd reg 0x16 0x1c", "lcd reg 0x05 0xef"}));
}

TEST(PanelMisuse, IsReported) {
  struct Case {
    const char* name;
    void (*act)(Rig&);
    const char* complaint;
  };
  const Case cases[] = {
      {"byte with CS high",
       [](Rig& r) {
         r.Start();
         r.Line(kCs, true);
         r.Index(0x16);
       },
       "while CS is high"},
      {"data before any index",
       [](Rig& r) {
         r.Start(false);
         r.Byte(0x12);
       },
       "before any index"},
      {"pixel before the power-up",
       [](Rig& r) {
         r.Start(false);
         r.Reg(0x16, 0x1C);
         r.Index(0x22);
         r.Pixel(0xFFFF);
         r.Pixel(0xFFFF);  // told once
       },
       "before the power-up sequence has switched the display on"},
      {"power-up register left out",
       [](Rig& r) {
         r.Start(false);
         r.Reg(0x83, 0x02);
         r.Reg(0x8C, 0x93);  // 0x85 = 0x03 is missing
       },
       "register 0x8C = 0x93 where the power-up sequence has 0x85 = 0x03 (write 2 of 33)"},
      {"power-up registers out of order",
       [](Rig& r) {
         r.Start(false);
         // The first 31 rows go out correctly with their waits, so the next write is number 32.
         for (int k = 0; k < 31; ++k) {
           r.Reg(Hx8352Panel::kPowerUp[k].index, Hx8352Panel::kPowerUp[k].value);
           r.board.clock().advance(board::ms(Hx8352Panel::kPowerUp[k].wait_ms));
         }
         r.Reg(0x24, 0x3C);  // display on before 0x24 = 0x38 and its 40 ms
       },
       "register 0x24 = 0x3C where the power-up sequence has 0x24 = 0x38 (write 32 of 33)"},
      {"power-up wait cut short",
       [](Rig& r) {
         r.Start(false);
         // These rows are sent without their waits, yet the first pause that matters is the one
         // after row 19, 0x2B.
         for (int k = 0; k < 19; ++k)
           r.Reg(Hx8352Panel::kPowerUp[k].index, Hx8352Panel::kPowerUp[k].value);
         r.board.clock().advance(board::ms(9));
         r.Reg(0x1B, 0x14);  // 0x2B = 0xF9 wants 10 ms
       },
       "power-up write 20 (0x1B) 9.000 ms after the one before, which needs 10 ms"},
      {"WR pulse in reset",
       [](Rig& r) {
         // Start is not called: the pins Rig configured still drive low, so the panel is selected
         // and held in reset. WR is raised first so that Byte makes a full pulse.
         r.Line(kWr, true);
         r.Byte(0x16);
       },
       "during reset"},
      {"no wait after reset",
       [](Rig& r) {
         r.Line(kWr, true);
         r.board.clock().advance(board::ms(1));
         r.Line(kRes, true);
         r.board.clock().advance(board::ms(4.9));
         r.Index(0x16);
       },
       "takes none for 5 ms"},
      {"short reset pulse",
       [](Rig& r) {
         r.Start();
         r.Line(kRes, false);
         r.board.clock().advance(board::us(9));
         r.Line(kRes, true);
       },
       "shorter than 10 us"},
      {"unknown register",
       [](Rig& r) {
         r.Start();
         r.Reg(0x99, 1);
       },
       "no such register"},
      {"CS released mid-pixel",
       [](Rig& r) {
         r.Start();
         r.Reg(0x16, 0x1C);
         r.Index(0x22);
         r.Byte(0xF8);
         r.Line(kCs, true);
       },
       "middle of a pixel"},
      {"index mid-pixel",
       [](Rig& r) {
         r.Start();
         r.Reg(0x16, 0x1C);
         r.Index(0x22);
         r.Byte(0xF8);
         r.Index(0x22);
       },
       "middle of a pixel"},
      {"orientation not modelled",
       [](Rig& r) {
         r.Start();
         r.Index(0x22);
         r.Pixel(1);
       },
       "orientation 0x00"},
      {"floating data lines",
       [](Rig& r) {
         r.Start();
         // PA0-PA7 become floating inputs, so the stores in Byte no longer drive the lines.
         r.board.gpioa().write(kCrl, 0x44444444u, 4);
         r.Index(0x16);
       },
       "not a push-pull output"},
      {"read strobe",
       [](Rig& r) {
         r.Start();
         r.board.gpioc().write(hw::gpio::CRH, 0x44434444u, 4);  // PC12 output
         r.Line(kRd, true);
         r.Line(kRd, false);
       },
       "write-only"},
  };
  for (const Case& c : cases) {
    Rig r;
    c.act(r);
    // The text must match once and the total must be one, so a case fails if it sets off a second,
    // unrelated complaint.
    EXPECT_EQ(r.Complaints(c.complaint), 1u) << c.name;
    EXPECT_EQ(r.board.complaints().size(), 1u) << c.name;
  }
}

TEST_F(PanelTest, PictureIsDimmedWhileTheBacklightIsOff) {
  Start();
  Reg(0x16, 0x1C);
  Window(0, 239, 0, 399);
  Pixel(0xFFFF);
  Pixel(0xF800);
  EXPECT_TRUE(panel.backlight_on());  // no probe: always lit
  bool lit = false;
  panel.set_backlight_probe([&] { return lit; });
  const board::Framebuffer dim = panel.picture();
  // Each channel drops to a quarter, rounded down: 31 >> 2 = 7 and 63 >> 2 = 15. The stored pixels
  // stay at full brightness.
  EXPECT_EQ(dim.at(0, 0), (7 << 11) | (15 << 5) | 7);
  EXPECT_EQ(dim.at(0, 1), 7 << 11);
  EXPECT_EQ(panel.framebuffer().at(0, 0), 0xFFFF);
  lit = true;
  EXPECT_EQ(panel.picture(), panel.framebuffer());
}

}  // namespace
