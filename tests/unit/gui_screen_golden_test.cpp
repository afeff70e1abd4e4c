// A test screen of the graphics library, compared with its committed picture
// tests/golden/ref/gui_test_screen.png. After an intended change of the fonts,
// buttons or grid, regenerate it with
//   scripts/update-golden.sh build/<folder> GuiScreenGolden
#include <gtest/gtest.h>

#include "Font.h"
#include "GUI_elements.h"
#include "golden.h"
#include "gui_fixture.h"
#include "main.h"
#include "png_writer.h"

namespace {

class GuiScreenGolden : public PanelTest {};

TEST_F(GuiScreenGolden, FontsButtonsAndGrid) {
  LCD_FillScreen(globalBackColor);
  LCD_SetBackColor(globalBackColor);
  LCD_DrawGrid(&activeAreaGrid, DRAW);

  LCD_SetFont(&arialUnicodeMS_16ptFontInfo);
  uint16_t x = LCD_PutColorStrig(20, 190, 0, "0123456789", 0xFFFF);
  LCD_PutStrig(x, 190, 1, "Zelvik3");
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  x = LCD_PutColorStrig(20, 165, 0, "0123456789", 0xFFE0);
  LCD_PutColorStrig(x, 165, 0, "Ab Self-test OK", 0x07FF);
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  x = LCD_PutColorStrig(20, 145, 0, "0123456789", 0xDBE0);
  LCD_PutColorStrig(x + 6, 145, 1, "Sync A  Rise  NORM  x W", 0xC618);

  btnINFO normal{30, 60, 60, 16, 0x2104, 0x8410, 0xFFFF, "RUN", nullptr};
  btnINFO active{110, 60, 60, 16, 0x2104, 0x8410, 0xFFE0, "HOLD", nullptr};
  LCD_DrawButton(&normal, 0);
  LCD_DrawButton(&active, 1);

  const auto png = golden::output_path("gui_test_screen");
  ASSERT_EQ(board::write_png(png.string(), fb()), "");
  EXPECT_TRUE(golden::matches(png, "gui_test_screen"));
}

}  // namespace
