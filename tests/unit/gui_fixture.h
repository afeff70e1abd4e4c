// The LCD brought up as in lcd_fixture.h, with the panel painted in a colour
// no drawing under test uses, so every written pixel shows.
#pragma once
#include <set>
#include <utility>

#include "lcd_fixture.h"

class PanelTest : public LcdTest {
 protected:
  static constexpr uint16_t kFill = 0x1234;

  void SetUp() override {
    LcdTest::SetUp();
    LCD_FillScreen(kFill);
  }

  const board::Framebuffer& fb() { return board_.lcd().framebuffer(); }
  uint16_t at(int x, int y) { return fb().at(x, y); }

  // Every pixel that no longer holds kFill.
  std::set<std::pair<int, int>> changed() {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < board::Framebuffer::kHeight; ++y)
      for (int x = 0; x < board::Framebuffer::kWidth; ++x)
        if (at(x, y) != kFill) out.insert({x, y});
    return out;
  }
  // Pixels the panel has taken, including any it dropped.
  uint64_t pixels_taken() { return board_.lcd().pixels(); }
};
