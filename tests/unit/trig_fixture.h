// The main screen drawn on the virtual board with the CPLD up, for the
// trigger menus: keys go in through pMNU as the main loop hands them over,
// and every CPLD register write is recorded ("8=0x82").
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "Digit_Trig_Menu.h"
#include "EPM570.h"
#include "Font.h"
#include "Graphics_Primitive.h"
#include "fonts.h"
#include "front_end.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "key_events.h"
#include "lcd_fixture.h"
#include "main.h"

class TrigTest : public LcdTest, protected KeyEvents {
 protected:
  static constexpr uint16_t kBack = kScreenBack;  // screen and trace-area background
  static constexpr uint16_t kGrey = 0x8C71;
  static constexpr uint16_t kOrange = 0xEBA0;

  void SetUp() override {
    LcdTest::SetUp();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM3 | RCC_APB1Periph_TIM4, ENABLE);
    EPM570_Signals_Init();
    ASSERT_EQ(EPM570_Registers_Init(), SUCCESS);
    ButtonsBits = KEY_NONE;
    Draw_Interface();
    support::on_cpld_write(board_, [this](const std::string& w) { writes_.push_back(w); });
  }


  // From the start screen: Right to TRIG, Up opens the trigger menu on its
  // source button.
  void OpenTrigMenu() {
    Presses(KEY_RIGHT, 5);
    Press(KEY_UP);
    ASSERT_EQ(pMenu, &TrigMenu);
    ASSERT_EQ(btn, &btnSync_Sourse);
  }
  // The sweep mode button from the start screen: Up gives NORM.
  void TriggerOn() {
    Presses(KEY_RIGHT, 4);
    Press(KEY_UP);
    ASSERT_EQ(gOSC_MODE.oscSync, 1);
    Presses(KEY_LEFT, 4);
  }
  // Up walks the trigger menu from the source button (5) toward index 0.
  void ToTrigButton(int index) { Presses(KEY_UP, TrigMenu.Indx - index); }

  using Strings = std::vector<std::string>;
  // The last two writes: the trigger bytes, registers 3 and 4.
  static Strings Tail(const Strings& w) { return w.size() < 2 ? w : Strings(w.end() - 2, w.end()); }
  std::vector<std::string> Writes() {
    auto out = writes_;
    writes_.clear();
    return out;
  }

  // Every drawing moves the window's start, so only its end tells whether a
  // narrower window has been left behind.
  bool WindowEndsAtTheScreenEdges() {
    const auto w = board_.lcd().window();
    return w.x1 == 399 && w.y1 == 239;
  }

  const board::Framebuffer& fb() { return board_.lcd().framebuffer(); }
  uint16_t at(int x, int y) { return fb().at(x, y); }
  // A normal button shows its white edge at (Left - 1, Lower - 1); the
  // active one covers it with the bottom row of its body.
  bool LooksActive(const btnINFO& b) { return at(b.Left - 1, b.Lower - 1) == b.Active_Color; }
  bool LooksNormal(const btnINFO& b) { return at(b.Left - 1, b.Lower - 1) == 0xFFFF; }

  static std::string Hex(uint16_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", c);
    return b;
  }
  struct Rect {
    int x0, y0, x1, y1;
  };
  std::vector<uint16_t> Snapshot(Rect r) {
    std::vector<uint16_t> out;
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) out.push_back(at(x, y));
    return out;
  }
  // The line at (x0, y0) as it is now, against `text` written there opaquely
  // in `color` on `back` in font `f`; unless `prefix`, no more ink after it
  // up to column x1.
  ::testing::AssertionResult ShowsText(int x0, int y0, int x1, const char* text, uint16_t color,
                                       uint16_t back,
                                       const FONT_INFO* f = &lucidaConsole10ptFontInfo,
                                       bool prefix = false) {
    const Rect line{x0, y0, x1, y0 + f->Height};
    const auto shown = Snapshot(line);
    LCD_ClearArea(line.x0, line.y0, line.x1, line.y1, back);
    const FONT_INFO* const kept = font;
    LCD_SetFont(f);
    LCD_SetBackColor(back);
    LCD_SetTextColor(color);
    const int end = LCD_PutStrig(x0, y0, 0, text);
    LCD_SetFont(kept);
    const auto expected = Snapshot(line);
    const int w = x1 - x0 + 1;
    for (size_t i = 0; i < shown.size(); ++i)  // the screen as it was
      DrawPixel(x0 + static_cast<int>(i) % w, y0 + static_cast<int>(i) / w, shown[i]);
    for (size_t i = 0; i < shown.size(); ++i) {
      const int x = x0 + static_cast<int>(i) % w, y = y0 + static_cast<int>(i) / w;
      const bool in_text = x < end;
      if (!in_text && prefix) continue;
      if (in_text ? shown[i] != expected[i] : shown[i] == color) {
        return ::testing::AssertionFailure()
               << "\"" << text << "\": first difference at (" << x << ", " << y
               << "): " << Hex(shown[i]) << (in_text ? " instead of " : " is ink past the end ")
               << Hex(in_text ? expected[i] : color);
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> writes_;
};
