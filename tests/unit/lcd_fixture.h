// The LCD lines bound as the start-up code binds them, the bus cycles and
// pixels that reach the panel model recorded.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"
#include "hx8352.h"
#include "init.h"
#include "systick.h"

struct PixelWrite {
  int x, y;
  uint16_t color;
  bool operator==(const PixelWrite&) const = default;
};

inline void PrintTo(const PixelWrite& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ") 0x" << std::hex << p.color << std::dec;
}

class LcdTest : public BoardTest {
 protected:
  // `init` false leaves the controller as it comes out of power-on.
  void SetUp() override { SetUpLcd(true); }

  void SetUpLcd(bool init) {
    BoardTest::SetUp();
    delay_init();
    LCD_PinsInit();
    if (init) {
      LCD_Init();
      LCD_Set_ColorBitDepth(16);
      LCD_Change_Direction(0);
    }
    board::GpioPort& c = board_.gpioc();
    c.on_change(2, [this](bool high) {
      if (!high) {
        wr_fell_ = true;
        return;
      }
      if (!wr_fell_ || !recording_) return;
      wr_fell_ = false;
      char e[8];
      std::snprintf(e, sizeof e, "%c%02X", board_.gpioc().level(1) ? 'D' : 'I',
                    static_cast<unsigned>(board_.gpioa().levels() & 0xFF));
      events_.push_back(e);
      times_.push_back(board_.clock().now());
    });
    c.on_change(0, [this](bool high) {
      if (recording_) events_.push_back(high ? "CS+" : "CS-");
      if (recording_) times_.push_back(board_.clock().now());
    });
    board_.lcd().on_pixel([this](int x, int y, uint16_t color) {
      pixels_.push_back({x, y, color});
    });
  }

  // Index writes read "I16", data bytes "DBC", chip select "CS-" / "CS+".
  void Record() {
    recording_ = true;
    events_.clear();
    times_.clear();
    pixels_.clear();
  }
  board::Hx8352Panel& panel() { return board_.lcd(); }
  uint64_t stores() const { return board_.stores(); }
  // Stores to the set/reset registers of the two LCD ports.
  uint64_t line_stores() {
    return board_.gpioa().stores(0x10) + board_.gpioa().stores(0x14) + board_.gpioc().stores(0x10) +
           board_.gpioc().stores(0x14);
  }

  std::vector<std::string> events_;
  std::vector<board::Time> times_;
  std::vector<PixelWrite> pixels_;
  bool recording_ = false;
  bool wr_fell_ = false;
};

class LcdPowerOnTest : public LcdTest {
 protected:
  void SetUp() override { SetUpLcd(false); }
};
