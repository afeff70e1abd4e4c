// The acquisition set-up of acquisition_fixture.h (CPLD, front-end lines,
// TIM3's zero-offset PWM, the LCD) with the empty trace area drawn.
#pragma once
#include "Font.h"
#include "GUI_elements.h"
#include "acquisition_fixture.h"
#include "hx8352.h"

class ScopeScreenTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    LCD_FillScreen(globalBackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    LCD_SetFont(&lucidaConsole10ptFontInfo);
    writes_.clear();
  }

  uint16_t at(int x, int y) { return board_.lcd().framebuffer().at(x, y); }
};
