// A scope brought up the way the start-up does it: Global_Init with the power
// key held, the LCD bound and initialised, the CPLD lines set, interrupts
// masked (as main leaves them until the preferences load) and the key scan
// kept out of the NVIC so tests can run its ticks themselves.
#pragma once
#include <string>
#include <vector>

#include "EPM570.h"
#include "Font.h"
#include "fixture.h"
#include "fonts.h"
#include "hx8352.h"
#include "board/i2c_slave.h"
#include "init.h"

// The supply went off: the run ends here.
struct PowerOff {};

// Hears everything on the I2C bus and answers nothing, so the real EEPROM's
// answers decide. `log` reads like "S A0 01 00 5A P": START, address byte,
// data bytes, STOP.
class BusSpy : public board::I2cSlave {
 public:
  struct Event {
    char kind;  // S, A, W, P
    uint8_t byte;
    board::Time at;
    bool masked;  // nothing but the receiver could break in (PRIMASK or BASEPRI)
  };
  explicit BusSpy(board::Board& b) : board_(b) {}
  void start() override { add('S', 0); }
  void stop() override { add('P', 0); }
  bool address(uint8_t byte) override {
    add('A', byte);
    return false;
  }
  bool write(uint8_t byte) override {
    add('W', byte);
    return false;
  }
  uint8_t read() override { return 0xFF; }
  void master_ack(bool) override {}

  std::vector<Event> events;
  std::string log(size_t from = 0, size_t count = SIZE_MAX) const {
    std::string s;
    for (size_t i = from; i < events.size() && i - from < count; ++i) {
      char b[8];
      const Event& e = events[i];
      if (e.kind == 'S' || e.kind == 'P')
        std::snprintf(b, sizeof b, "%c", e.kind);
      else
        std::snprintf(b, sizeof b, "%02X", e.byte);
      s += (s.empty() ? "" : " ") + std::string(b);
    }
    return s;
  }

 private:
  void add(char kind, uint8_t byte) {
    events.push_back(
        {kind, byte, board_.clock().now(), board_.primask() || board_.basepri() != 0});
  }
  board::Board& board_;
};

class StartupTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board_.set_end_handler([](int, const std::string&) { throw PowerOff{}; });
    __disable_irq();
    board_.power().set_key(true);
    Global_Init();
    board_.power().set_key(false);
    // Global_Init leaves all but the receiver masked; the tests mask and
    // unmask with PRIMASK alone.
    __disable_irq();
    __set_BASEPRI(0);
    NVIC_DisableIRQ(TIM2_IRQn);
    LCD_PinsInit();
    LCD_Init();
    LCD_Set_ColorBitDepth(16);
    LCD_Change_Direction(0);
    LCD_SetBackColor(0x324B);
    LCD_SetFont(&timesNewRoman12ptFontInfo);
    EPM570_Signals_Init();
  }

  // Lets virtual time run, interrupts taken, as code spinning without a
  // register access does; false if `done` did not come within `limit`.
  template <typename Done>
  bool run_until(Done done, board::Time limit) {
    const board::Time end = board_.clock().now() + limit;
    while (!done()) {
      if (board_.clock().now() >= end) return false;
      Platform_LoopPass();
    }
    return true;
  }

  // What the panel holds now, for a later look.
  board::Framebuffer screen() { return board_.lcd().framebuffer(); }

  // True when `shot` shows `text` at (x, y) in `color`: its ink pixels are
  // exactly those the font draws for that text. The reference is drawn on the
  // panel itself, over whatever is there now.
  bool shows_text(const board::Framebuffer& shot, uint16_t x, uint16_t y, const char* text,
                  uint16_t color) {
    const uint16_t height = static_cast<uint16_t>(font_height() + 1);
    LCD_ClearArea(x, y, 399, static_cast<uint16_t>(y + height - 1), ~color & 0xFFFF);
    LCD_SetTextColor(color);
    LCD_SetBackColor(~color & 0xFFFF);
    const uint16_t end = LCD_PutStrig(x, y, 0, text);
    const board::Framebuffer& ref = board_.lcd().framebuffer();
    for (int row = y; row < y + height; ++row)
      for (int col = x; col < end; ++col)
        if ((ref.at(col, row) == color) != (shot.at(col, row) == color)) return false;
    return true;
  }

  // Pixels of `color` in the rectangle (x0, y0)-(x1, y1).
  static int count(const board::Framebuffer& shot, uint16_t color, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += shot.at(x, y) == color;
    return n;
  }

  static uint16_t font_height() { return timesNewRoman12ptFontInfo.Height; }
};
