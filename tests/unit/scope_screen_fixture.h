// The acquisition set-up of acquisition_fixture.h (CPLD, front-end lines,
// TIM3's zero-offset PWM) with the LCD up and the empty trace area drawn.
#pragma once
#include "Font.h"
#include "GUI_elements.h"
#include "acquisition_fixture.h"
#include "hx8352.h"

class ScopeScreenTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    const GPIO_InitTypeDef data = {0x00FF, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
    GPIO_Init(GPIOA, &data);
    const GPIO_InitTypeDef lines = {GPIO_Pin_0 | GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_4,
                                    GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
    GPIO_Init(GPIOC, &lines);
    set_LCD_DATAPort_Init(GPIOA, 0xFF);
    set_RES_LCD(GPIOC, GPIO_Pin_4);
    set_RS_LCD(GPIOC, GPIO_Pin_1);
    set_WR_LCD(GPIOC, GPIO_Pin_2);
    set_RD_LCD(GPIOC, GPIO_Pin_12);
    set_CS_LCD(GPIOC, GPIO_Pin_0);
    LCD_Init();
    LCD_Set_ColorBitDepth(16);
    LCD_Change_Direction(0);
    LCD_FillScreen(globalBackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    LCD_SetFont(&lucidaConsole10ptFontInfo);
    writes_.clear();
  }

  uint16_t at(int x, int y) { return board_.lcd().framebuffer().at(x, y); }
};
