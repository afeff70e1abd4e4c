#include "User_Interface.h"

#include "ChannelsMenu.h"
#include "Clip.h"
#include "Digit_Trig_Menu.h"
#include "EPM570.h"
#include "FillTriangle.h"
#include "Font.h"
#include "Graphics_Primitive.h"
#include "Meas_Menu.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "Quick_Menu.h"
#include "TextOut.h"
#include "Trig_Menu.h"
#include "colors_5-6-5.h"
#include "fonts.h"
#include "gInterface_MENU.h"
#include "hx8352.h"
#include "stm32f10x_it.h"
#include "systick.h"

// ---------------------------------------------------------------- menus

Menu_Struct_TypeDef gInterfaceMenu = {
    .Coord = {0, 0, 0, 0},
    .Clip = DISABLE,
    .ClipObjIndx = 0,
    .StartButton = 0,
    .MaxButton = 9,
    .Indx = 0,
    .ChangeIndButton_UP = KEY_RIGHT,
    .ChangeIndButton_DOWN = KEY_LEFT,
    .Buttons = {&btnMENU, &btnVDIV_A, &btnVDIV_B, &btnSWEEP, &btnSWEEP_MODE, &btnTRIG,
                &btnMEASURMENTS, &btnRUN_HOLD, &btnCHA_AC_DC, &btnCHB_AC_DC},
    .MenuCallBack = nullptr,
};

// The buttons are stored from top to bottom and the cursor starts on the lowest. KEY_DOWN there
// takes Indx from 5 to 6, past MaxButton, which closes the menu; KEY_UP from 0 wraps to 5.
Menu_Struct_TypeDef TrigMenu = {
    .Coord = {290, 19, 371, 126},
    .Clip = ENABLE,
    .ClipObjIndx = 1,
    .StartButton = 5,
    .MaxButton = 5,
    .Indx = 5,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&btnTrigg_ShowInfo, &btnTrigg_Position_X, &btnLow_Level_W, &btnHeight_Level_W,
                &btnTrigg_Mode_sync, &btnSync_Sourse},
    .MenuCallBack = TrigMenuCallBack,
};

// Change_SyncSourse opens this over TrigMenu, hence a clip slot of its own: slot 1 still guards
// the menu beneath.
Menu_Struct_TypeDef DigitTrigMenu = {
    .Coord = {158, 164, 399, 206},
    .Clip = ENABLE,
    .ClipObjIndx = 3,
    .StartButton = 15,
    .MaxButton = 15,
    .Indx = 15,
    .ChangeIndButton_UP = KEY_RIGHT,
    .ChangeIndButton_DOWN = KEY_LEFT,
    .Buttons = {&btnCondDigit_0, &btnCondDigit_1, &btnCondDigit_2, &btnCondDigit_3, &btnCondDigit_4,
                &btnCondDigit_5, &btnCondDigit_6, &btnCondDigit_7, &btnDiffDigit_0, &btnDiffDigit_1,
                &btnDiffDigit_2, &btnDiffDigit_3, &btnDiffDigit_4, &btnDiffDigit_5, &btnDiffDigit_6,
                &btnDiffDigit_7},
    .MenuCallBack = nullptr,
};

Menu_Struct_TypeDef QuickMenu = {
    .Coord = {14, 21, 100, 108},
    .Clip = ENABLE,
    .ClipObjIndx = 4,
    .StartButton = 4,
    .MaxButton = 4,
    .Indx = 4,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&Save, &BeepEN, &EraseEeprom, &btnLIGHT_INFO, &Interpolation},
    .MenuCallBack = nullptr,
};

// Uses the same clip slot 7 as ChannelB_Menu, and the two windows overlap in columns 110 to 120,
// so only one of them may be open at a time.
Menu_Struct_TypeDef ChannelA_Menu = {
    .Coord = {35, 19, 120, 109},
    .Clip = ENABLE,
    .ClipObjIndx = 7,
    .StartButton = 4,
    .MaxButton = 4,
    .Indx = 4,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&TextColor_A, &Color_A, &Auto_Correction_Zero_A, &Correction_Zero_A, &Offset_A},
    .MenuCallBack = ChannelMenuCallBack,
};

Menu_Struct_TypeDef ChannelB_Menu = {
    .Coord = {110, 19, 195, 109},
    .Clip = ENABLE,
    .ClipObjIndx = 7,
    .StartButton = 4,
    .MaxButton = 4,
    .Indx = 4,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&TextColor_B, &Color_B, &Auto_Correction_Zero_B, &Correction_Zero_B, &Offset_B},
    .MenuCallBack = ChannelMenuCallBack,
};

Menu_Struct_TypeDef MeasMenu = {
    .Coord = {306, 22, 396, 70},
    .Clip = DISABLE,
    .ClipObjIndx = 0,
    .StartButton = 2,
    .MaxButton = 2,
    .Indx = 2,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&btnMeasCursor1, &btnMeasCursor2, &btnMeasMode},
    .MenuCallBack = MeasMenuCallBack,
};

Menu_Struct_TypeDef* pMenu = &gInterfaceMenu;
btnINFO* btn = nullptr;
// The button that regains the cursor when a menu closes. There is one slot, so a menu opened over
// another replaces the button saved before.
btnINFO* saved_btn = nullptr;
uint8_t tmp_MenuIndex = 0;

void setActiveButton(btnINFO* selectBtn) { btn = selectBtn; }
void saveActiveButton(btnINFO* selectBtn) { saved_btn = selectBtn; }
void SetActiveMenu(Menu_Struct_TypeDef* NewActiveMenu) { pMenu = NewActiveMenu; }

namespace {

// Column 399 carries the right frame of the trace area, which no menu draws;
// a window reaching it is cleared only up to the column inside the frame.
uint16_t window_clear_right(uint16_t x1) { return x1 > 398 ? 398 : x1; }

}  // namespace

// Call SetActiveMenu first when the menu is to take the keys: only then is the current button
// saved and the cursor moved to StartButton. A menu that is not pMenu is merely painted, which is
// how the measurement panel comes back while a closing menu still holds the keys.
void Draw_Menu(Menu_Struct_TypeDef* Menu) {
  if (Menu != &gInterfaceMenu && Menu == pMenu) {
    saveActiveButton(btn);
    LCD_DrawButton(btn, 0);
  }
  // The callback precedes the painting: TrigMenu's takes the measurement panel away, and the two
  // share columns 306 to 371, so the panel has to go before the buttons are drawn.
  if (Menu->MenuCallBack != nullptr) Menu->MenuCallBack(DRAW);
  if (Menu->Clip == ENABLE) {
    Set_New_ClipObject(Menu->Coord[0], Menu->Coord[1], Menu->Coord[2], Menu->Coord[3], IN_OBJECT,
                       Menu->ClipObjIndx);
    Update_Oscillogram();
  }
  for (uint8_t i = 0; i <= Menu->MaxButton; i++) LCD_DrawButton(Menu->Buttons[i], 0);
  if (Menu == pMenu) {
    setActiveButton(Menu->Buttons[Menu->StartButton]);
    LCD_DrawButton(btn, 1);
  }
}

// Must run while the menu is still pMenu: the test at the end then gives the cursor back to
// saved_btn. Switching to gInterfaceMenu beforehand would leave btn on a button of the closed
// window.
void Clear_Menu(Menu_Struct_TypeDef* Menu) {
  if (Menu->Clip == ENABLE) {
    LCD_ClearArea(Menu->Coord[0], Menu->Coord[1], window_clear_right(Menu->Coord[2]),
                  Menu->Coord[3], Active_BackColor);
    // The window is released before the traces are updated, so that whatever honours clip objects
    // can paint in its area again.
    Clear_ClipObject(Menu->ClipObjIndx);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    Update_Oscillogram();
  }
  if (Menu->MenuCallBack != nullptr) Menu->MenuCallBack(CLEAR);
  if (Menu != &gInterfaceMenu && Menu == pMenu) {
    setActiveButton(saved_btn);
    LCD_DrawButton(btn, 1);
  }
}

void Change_Menu_Indx(void) {
  const uint8_t key = ButtonsBits;
  if (key == pMenu->ChangeIndButton_UP) {
    pMenu->Indx++;
  } else if (key == pMenu->ChangeIndButton_DOWN) {
    pMenu->Indx--;
  }

  // Stepping back from 0 reads as 255 and goes to the last button. Stepping beyond the last one
  // depends on the menu: the main menu wraps to button 0, the digit menu stays where it is, and
  // the others hand the keys back to the main menu.
  if (pMenu->Indx == 255) {
    pMenu->Indx = pMenu->MaxButton;
  } else if (pMenu->Indx > pMenu->MaxButton) {
    pMenu->Indx = pMenu->StartButton;
    // The panel stays on the screen, as Clear_Menu is not called; only the cursor goes back to
    // main menu button 6, btnMEASURMENTS.
    if (pMenu == &MeasMenu) {
      LCD_DrawButton(btn, 0);
      setActiveButton(gInterfaceMenu.Buttons[6]);
      LCD_DrawButton(btn, 1);
      SetActiveMenu(&gInterfaceMenu);
      return;
    }
    if (pMenu == &DigitTrigMenu) return;
    if (pMenu != &gInterfaceMenu) {
      Clear_Menu(pMenu);
      SetActiveMenu(&gInterfaceMenu);
      return;
    }
  }

  // tmp_MenuIndex holds the last index handled, whichever menu it belonged to. A key that does not
  // move Indx, such as OK, skips this and goes straight to the handler of the current button.
  if (pMenu->Indx != tmp_MenuIndex) {
    LCD_DrawButton(btn, 0);
    setActiveButton(pMenu->Buttons[pMenu->Indx]);
    tmp_MenuIndex = pMenu->Indx;
  }
  if (BeepEnable != 0) Beep_Start();
  if (btn->btnEvent_func != nullptr) btn->btnEvent_func();
  // btn is read again here because the handler may have changed it, for example by opening another
  // menu. The redraw also shows a new Text or Active_Color the handler has set.
  LCD_DrawButton(btn, 1);
}

void Draw_Logo(void) {
  LCD_FillScreen(kScreenBack);
  LCD_SetTextColor(0xF800);
  LCD_SetFont(&arialUnicodeMS_16ptFontInfo);
  LCD_PutStrig(30, 120, 1, "Zelvik 3");
  LCD_SetTextColor(0xFFFF);
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_PutStrig(150, 110, 1, "rev 2.9; Brannoc");
  LCD_PutStrig(150, 95, 1, "full open Hw/Fw project");
  delay_ms(1000);
  Power_Off_Point();
  delay_ms(1000);
  Power_Off_Point();
}

void Draw_Interface(void) {
  Draw_Logo();
  LCD_FillScreen(globalBackColor);
  LCD_SetGraphicsColor(kScreenBack);
  LCD_DrawFillRect(leftLimit, lowerLimit + 5, rightLimit, upperLimit - 5, 1, Active_BorderColor);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  SetActiveMenu(&gInterfaceMenu);
  Draw_Menu(&gInterfaceMenu);
  Draw_btnTIME_SCALE(0);
  Draw_CH_Cursors();
  Draw_Batt(100, 0);
  LCD_SetTextColor(0xFFFF);
  LCD_PutStrig(320, 223, 1, "FPS:");
}

void Beep_Start(void) {
  beep_cnt = 1;
  TIM4->ARR = 20000;
  TIM_Cmd(TIM4, ENABLE);
}

void Beep_Stop(void) { TIM_Cmd(TIM4, DISABLE); }

namespace {
uint8_t tmpAutoMeas = 0;
}  // namespace

uint8_t Auto_Meas_Kept(void) { return tmpAutoMeas; }

// State 2 notes whether the measurement panel is on and hides it, State 1 brings it back. The
// calls must come in pairs: a second State 2 would note the 0 written by the first, and the panel
// would not return.
void Save_ReDraw_Auto_Meas(uint8_t State) {
  if (State == 2) {
    tmpAutoMeas = pnt_gOSC_MODE->autoMeasurments;
    if (tmpAutoMeas == 1) {
      pnt_gOSC_MODE->autoMeasurments = 0;
      Clear_Menu(&MeasMenu);
    }
  } else if (State == 1) {
    if (tmpAutoMeas == 1) {
      pnt_gOSC_MODE->autoMeasurments = 1;
      Draw_Menu(&MeasMenu);
    } else {
      LCD_DrawGrid(&activeAreaGrid, DRAW);
    }
  }
}

// ---------------------------------------------------------------- cursors

FlagStatus TrigTimeoutState = RESET;
volatile COLOR_Mn_TypeDef ColorMn = {};
const uint16_t* p256ColorMassive = nullptr;

namespace {

// Set while UpdateAllCursors repaints lines that lie where the last pass drew
// them: a piece is painted again only where something painted over its rows
// since (the overlay marks, which the traces and every other painter set).
bool repair_only = false;

// Whether rows y0..y1 of columns x0..x1 are to be painted.
bool wanted(uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1) {
  if (!repair_only) return true;
  for (uint16_t x = x0; x <= x1; x++) {
    // Unmarked, a bit's rows are the empty 255..0.
    const LcdPaintMarks& m = LCD_Painted[x];
    if (m.low[2] <= y1 && y0 <= m.high[2]) return true;
  }
  return false;
}

// What the empty trace area shows at a pixel, for fill_visible.
constexpr uint32_t kEmptyArea = 0x10000;

// Columns x0..x1, rows y0..y1, pixel by pixel where no window lies, in one
// colour or (kEmptyArea) with what the empty trace area shows there.
void fill_visible(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint32_t color) {
  for (uint16_t x = x0; x <= x1; x++) {
    for (uint16_t y = y0; y <= y1; y++) {
      if (Verify_Clip_Point(x, y) != SET)
        DrawPixel(x, y,
                  color == kEmptyArea ? Verify_Grid_Match(x, y) : static_cast<uint16_t>(color));
    }
  }
}

// Paints a column in one colour, one line segment per visible run, so the
// windows of open menus stay untouched.
void paint_column(uint16_t x, uint16_t y0, uint16_t y1, uint16_t color) {
  LCD_SetGraphicsColor(color);
  if (!wanted(x, x, y0, y1)) return;
  uint16_t y = y0;
  while (y <= y1) {
    while (y <= y1 && Verify_Clip_Point(x, y) == SET) y++;
    if (y > y1) break;
    const uint16_t start = y;
    while (y <= y1 && Verify_Clip_Point(x, y) != SET) y++;
    LCD_DrawLine(x, start, x, y);  // the end row is exclusive
  }
}

// One window for the whole row: a line would address every pixel.
void draw_row(uint16_t x0, uint16_t x1, uint16_t y, uint16_t color) {
  LCD_SetGraphicsColor(color);
  LCD_ClearArea(x0, y, x1, y, color);
}

// One dash from (x0, y0) to (x1, y1), both ends included. A dash lying clear
// of every window is one segment; one that reaches into a window is drawn
// pixel by pixel, so no dash paints over an open menu.
void draw_dash(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t color) {
  const bool whole = Verify_Clip_Point(x0, y0) != SET && Verify_Clip_Point(x1, y1) != SET;
  if (whole) LCD_SetGraphicsColor(color);
  if (!wanted(x0, x1, y0, y1)) return;
  if (!whole) {
    fill_visible(x0, y0, x1, y1, color);
  } else if (x0 == x1) {
    LCD_DrawLine(x0, y0, x1, y1 + 1);
  } else {
    LCD_ClearArea(x0, y0, x1, y0, color);
  }
}

// The base spans rows p - 3 to p + 5 in column 0 and the tip touches the trace area at p + 1, so p
// must be at least 3.
void marker_triangle(uint16_t p, uint16_t color) {
  LCD_DrawFillTriangle(0, p - 3, 0, p + 5, leftLimit, p + 1, color);
}

}  // namespace

void Draw_Cursor_CH(uint16_t color) { marker_triangle(pINFO->Position, color); }

// pINFO is moved through change_CH_INFO and not put back, so code that needs a particular channel
// afterwards has to select it again. The second marker covers the first where they overlap.
void Draw_CH_Cursors(void) {
  change_CH_INFO(0);
  Draw_Cursor_CH(pINFO->Color);
  change_CH_INFO(1);
  Draw_Cursor_CH(pINFO->Color);
}

// Acts on the cursor chosen with SetActiveTrigCursor. To move a cursor, erase it before changing
// Position, since the old place is recorded nowhere else. Erasing also wipes channel markers in
// the same rows, so callers redraw those.
void Draw_Cursor_Trig(uint8_t draw) {
  if (pntTrigCursor == nullptr) return;
  const uint16_t color = draw == 1 ? pntTrigCursor->Color : Active_BackColor;
  marker_triangle(pntTrigCursor->Position, color);
  Draw_Cursor_Trig_Line(draw);
}

void Draw_Cursor_Trig_Line(uint8_t draw) {
  const uint16_t x0 = leftLimit + 2;
  const uint16_t x1 = rightLimit - 1;
  if (draw == 10) {
    const uint16_t rows[2] = {Height_Y_cursor.Position, Low_Y_cursor.Position};
    for (const uint16_t p : rows) fill_visible(x0, p, x1, p, Active_BackColor);
    return;
  }
  if (pntTrigCursor == nullptr) return;
  const uint16_t p = pntTrigCursor->Position;
  if (draw == 0) {
    fill_visible(x0, p, x1, p, kEmptyArea);
    return;
  }
  for (uint16_t a = x0; a < rightLimit - 7; a += 10)
    draw_dash(a, p, a + 6, p, pntTrigCursor->Color);
}

void DrawTrig_PosX(DrawState NewDrawState) {
  const uint16_t x = trigPosX_cursor.Position;
  const uint16_t tick = NewDrawState == CLEAR ? Active_BackColor : 0xEBA0;
  // The column first: the ticks' marks would make all of it look painted
  // over. Their rows never meet it, and they still leave the lower tick's
  // window and (painting) the column's colour.
  if (NewDrawState == CLEAR) {
    fill_visible(x, lowerLimit + 6, x, upperLimit - 7, kEmptyArea);
  } else {
    paint_column(x, lowerLimit + 6, upperLimit - 7, trigPosX_cursor.Color);
  }
  draw_row(x - 3, x + 4, upperLimit - 4, tick);
  draw_row(x - 3, x + 4, lowerLimit + 4, tick);
  if (NewDrawState != CLEAR) LCD_SetGraphicsColor(trigPosX_cursor.Color);
}

void Draw_Cursor_Meas_Line(uint16_t cursor, uint8_t draw) {
  if (draw == 10) {
    paint_column(cursor, lowerLimit + 6, upperLimit - 10, Active_BackColor);
    return;
  }
  // The ticks' rows never meet: their order only leaves the lowest's window.
  const uint16_t ticks[4] = {
      static_cast<uint16_t>(upperLimit - 5), static_cast<uint16_t>(lowerLimit + 5),
      static_cast<uint16_t>(upperLimit - 4), static_cast<uint16_t>(lowerLimit + 4)};
  for (int i = 0; i < 4; i++) {
    const uint16_t erased = i < 2 ? Active_BorderColor : Active_BackColor;
    draw_row(cursor - 2, cursor + 3, ticks[i], draw == 0 ? erased : 0xF800);
  }
  if (draw == 0) {
    fill_visible(cursor, lowerLimit + 6, cursor, upperLimit - 10, kEmptyArea);
    return;
  }
  for (uint16_t y = lowerLimit + 6; y < upperLimit - 10; y += 10) {
    // (cursor, y) to (cursor, y + 4) as a vertical line: four rows
    draw_dash(cursor, y, cursor, y + 3, 0x8C71);
  }
}

namespace {
// The lines in the order they overlap. Their ticks are painted every pass:
// the traces' runs rely on the window the lowest leaves (its one row below
// every trace), and a skipped tick would leave a dash's row instead.
void draw_cursor_lines() {
  if (pnt_gOSC_MODE->oscSync != 0) {
    SetActiveTrigCursor(&Height_Y_cursor);
    Draw_Cursor_Trig_Line(1);
    if (pnt_gOSC_MODE->oscSyncMode == 2 || pnt_gOSC_MODE->oscSyncMode == 3) {
      SetActiveTrigCursor(&Low_Y_cursor);
      Draw_Cursor_Trig_Line(1);
    }
    DrawTrig_PosX(DRAW);
  }
  if (pnt_gOSC_MODE->autoMeasurments == 1) {
    Draw_Cursor_Meas_Line(measCursor1, 1);
    Draw_Cursor_Meas_Line(measCursor2, 1);
  }
}
}  // namespace

void UpdateAllCursors(void) {
  // A line that a setting brings has nothing painted where it goes: a change
  // of the settings paints them all. A line its menu moves is drawn there
  // whole, and a menu opening or closing over them paints.
  static uint8_t drawn_for = 0xFF;
  const volatile OscMode_Type_Def& mode = *pnt_gOSC_MODE;
  const auto settings =
      static_cast<uint8_t>(mode.oscSync | mode.oscSyncMode << 2 | mode.autoMeasurments << 4);
  const bool same = settings == drawn_for;
  drawn_for = settings;
  // No line shown: nothing to paint or settle (the next line to show comes
  // with other settings, and so whole).
  if ((settings & ~(3u << 2)) == 0) return;
  LCD_FlushMarks();
  repair_only = same;
  draw_cursor_lines();
  repair_only = false;
  LCD_FlushMarks();
  // Every line now shows whole: what painted over them is settled (the rows
  // emptied; the bit in `channels` says nothing without them).
  for (LcdPaintMarks& m : LCD_Painted) {
    m.low[2] = 255;
    m.high[2] = 0;
  }
}

// The erasing comes before rightLimit and activeAreaGrid change, because the traces, the grid and
// the trigger lines find what to erase through the old values.
void Change_horizontal_size(uint16_t NEW_rightLimit) {
  Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 1);
  Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rightLimit - 1);
  // The grid is erased in the background colour, whatever text was last drawn.
  LCD_SetBackColor(Active_BackColor);
  LCD_DrawGrid(&activeAreaGrid, CLEAR);
  // The grid's outer dots and centre row lie on the frame's side columns
  // (10, and 399 at full width); erasing them left holes in the frame.
  LCD_SetGraphicsColor(Active_BorderColor);
  LCD_DrawLine(leftLimit, lowerLimit + 5, leftLimit, upperLimit - 5);
  LCD_DrawLine(399, lowerLimit + 5, 399, upperLimit - 5);
  Draw_Cursor_Trig_Line(10);
  Draw_Cursor_Meas_Line(measCursor1, 10);
  Draw_Cursor_Meas_Line(measCursor2, 10);
  rightLimit = NEW_rightLimit;
  // With leftLimit 10 and a new limit of 399 the centre is 205, the width 389 and shift 5.
  activeAreaGrid.CenterX = (leftLimit + 1 + NEW_rightLimit) / 2;
  activeAreaGrid.Width = NEW_rightLimit - leftLimit;
  shift = activeAreaGrid.CenterX % 25;
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  // The information line follows the new width (the position's own clamp
  // redraws it): narrower, a panel over its end would cut it mid-glyph.
  if (pnt_gOSC_MODE->oscSync != 0) {
    // Without a left or right key in ButtonsBits the step is 0 and only the clamp acts: a position
    // of 380 becomes 290 when the limit shrinks to 300.
    Trigg_Position_X();
  } else {
    Update_triggInfo_OnScreen(ReDRAW);
  }
}

void Draw_Batt(uint8_t charge_level, uint8_t upd) {
  const uint16_t saved = LCD_GetGraphicsColor();
  // One column stands for four percent: 50 gives 12 columns, and a level below 4 gives none.
  const uint8_t w = charge_level > 99 ? 25 : charge_level / 4;
  if (upd == 0) {
    LCD_SetGraphicsColor(0xFFFF);
    LCD_DrawRect(368, upperLimit + 1, 372, upperLimit + 6);
    LCD_DrawRect(372, upperLimit - 3, 399, upperLimit + 10);
  }
  if (w != 0) {
    // Spreads up to 31 colour steps over the filled columns: s is 1 for 25 columns and 2 for 12.
    // The test above keeps a zero w out of the division.
    const uint16_t s = 31 / w;
    Set_LCD_CS();
    for (uint16_t i = 0; i < w; i++) {
      LCD_SetCursor(399 - w + i, upperLimit - 2);
      for (uint16_t j = 0; j < 12; j++) {
        // In RGB565, adding 2047 raises red by one step and lowers blue by one, and taking off 32
        // lowers green by one. Each column thus differs from its neighbour by s steps, with green
        // changing every second column.
        LCD_PutPixel(
            static_cast<uint16_t>(M256_Colors[150 + j] + 2047u * i * s - 32u * (i / 2) * s));
      }
    }
    Reset_LCD_CS();
  }
  LCD_SetGraphicsColor(globalBackColor);
  // Opens the wall between the battery's tip and its body, which both outlines draw in column 372.
  LCD_DrawLine(372, upperLimit + 2, 372, upperLimit + 6);
  for (uint16_t x = 373; x <= 398 - w; x++) LCD_DrawLine(x, upperLimit - 2, x, upperLimit + 10);
  LCD_SetGraphicsColor(saved);
}

void ShowFPS(uint8_t FPS_counter) {
  // Static because it keeps the number last shown: drawing it again in the background colour
  // erases it. Three characters and the terminator fit, and the cap at 99 keeps the number within
  // them.
  static char FPS_TEXT[1][4] = {"   "};
  LCD_SetTextColor(Active_BackColor);
  LCD_SetBackColor(Active_BackColor);
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  LCD_PutStrig(349, 223, 0, FPS_TEXT[0]);
  const short shown = FPS_counter > 99 ? 99 : FPS_counter;
  TextOut(FPS_TEXT[0], sizeof FPS_TEXT[0]).dec(shown);
  LCD_SetTextColor(0xFFFF);
  LCD_PutStrig(349, 223, 1, FPS_TEXT[0]);
  show_FPS_flag = 0;
}

void IndicateTrigTimeout(FlagStatus new_state) {
  LCD_SetBackColor(Active_BackColor);
  LCD_SetFont(&lucidaConsole10ptFontInfo);
  // A SET that arrives while the mark is shown takes the other branch, so repeated SET calls
  // switch the mark on and off by turns. RESET clears it in either state.
  if (new_state == SET && TrigTimeoutState == RESET) {
    TrigTimeoutState = SET;
    LCD_SetTextColor(0xFFFF);
    LCD_ClearArea(304, 225, 314, 235, 0xF800);
    LCD_PutStrig(306, 223, 1, pnt_gOSC_MODE->oscSync == 0 ? "S" : "T");
  } else {
    TrigTimeoutState = RESET;
    LCD_ClearArea(304, 225, 314, 235, globalBackColor);
  }
}

void Draw_btnTIME_SCALE(uint8_t active) {
  const btnINFO& b = btnTIME_SCALE;
  const uint32_t n = Get_numPoints();
  // A point count the CPLD should never report (0, or so few points that the
  // window would be wider than 255 columns) gives a window as wide as the bar.
  // 388 / n * 190 in whole columns: for every n that gives a window below 256
  // columns the quotient equals the truncated real ratio.
  const uint32_t ratio = n == 0 ? 1000u : 73720u / n;
  // 1000 points give 73 columns and 288 give 255, the widest computed; 287 would give 256 and fall
  // back to the bar's width.
  const uint8_t win_widht = ratio < 256u ? static_cast<uint8_t>(ratio) : b.Width;
  // WindowPosition counts from 1: position 3 with a window of 73 columns gives 147. The result is
  // kept in 8 bits, so the product must stay below 255.
  const uint8_t win_pos = static_cast<uint8_t>((WindowPosition - 1) * win_widht + 1);
  LCD_SetGraphicsColor(b.Color);
  LCD_DrawFillRect(b.Left, b.Lower, b.Left + b.Width, b.Lower + b.Height, active == 1 ? 1 : 0,
                   0xEBA0);
  // A window one column wide would put the right edge of the area left of its left edge.
  if (win_widht >= 2) {
    LCD_ClearArea(b.Left + win_pos, b.Lower + 1, b.Left + win_pos + win_widht - 2,
                  b.Lower + b.Height - 1, 0x4AED);
  }
  LCD_Draw_SIN(b.Left + 1, b.Lower + b.Height / 4 + 1, b.Left + b.Width - 1,
               b.Lower + 3 * b.Height / 4 + 2, 10, 0xF800);
}

namespace {

// Sine in single precision, within an ulp or so of the C library's sinf for
// the bar's arguments, without the library's 4 KiB of range reduction for
// huge arguments: pi/2 in three parts (the first two short enough that n times
// them is exact), then Taylor series on the remaining quarter period.
float bar_sine(float x) {
  const bool negative = x < 0.0f;
  if (negative) x = -x;
  // Nearest whole number of quarter turns. Adding 0.5 and truncating rounds correctly only for
  // positive x, which is why the sign was taken off first. For x = 3, n is 2 and r about -0.1416.
  const int n = static_cast<int>(x * 0.636619747f + 0.5f);
  const auto fn = static_cast<float>(n);
  const float r = ((x - fn * 1.5703125f) - fn * 4.83870506e-4f) - fn * -4.37113883e-8f;
  const float r2 = r * r;
  const float sine =
      r + r * r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 / 362880)));
  const float cosine =
      1.0f - r2 * 0.5f +
      r2 * r2 * (1.0f / 24 + r2 * (-1.0f / 720 + r2 * (1.0f / 40320 - r2 / 3628800)));
  // An odd n swaps sine for cosine, and n with bit 1 set flips the sign. For x = 3 the sine of r,
  // about -0.1411, is negated to 0.1411.
  float y = (n & 1) != 0 ? cosine : sine;
  if ((n & 2) != 0) y = -y;
  return negative ? -y : y;
}

}  // namespace

void LCD_Draw_SIN(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, float periods,
                  uint16_t Color) {
  const uint16_t widht = X1 > X0 ? X1 - X0 : X0 - X1;
  const uint16_t height = Y1 > Y0 ? Y1 - Y0 : Y0 - Y1;
  const uint16_t amplitude = height / 2;
  const uint16_t mid = (Y0 < Y1 ? Y0 : Y1) + amplitude;
  // Turns a column offset into an angle: 10 periods over 200 columns repeat every 20 columns. A
  // width of 0 draws nothing, as the loop then ends at once.
  const float k = 2.0f * 3.14159265f * periods / widht;
  for (int x = X0 < X1 ? X0 : X1; x - X0 < widht; x++) {
    const float y = bar_sine(k * static_cast<float>(x - X0)) * amplitude + mid;
    DrawPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(static_cast<int>(y)), Color);
  }
}

void Init_COLOR_Mn(uint16_t X, uint16_t Y, uint8_t Leight, uint8_t Height,
                   const uint16_t* ColorMassive) {
  ColorMn.X = X;
  ColorMn.Y = Y;
  ColorMn.Leight = Leight;
  ColorMn.Height = Height;
  // Palette entries per column: 128 columns take every second of 256 colours, 100 columns also
  // step by 2 and end at entry 198.
  ColorMn.ColorCoeff = Leight == 0 ? 0 : 256 / Leight;
  ColorMn.Draw = DRAW;
  // Only the pointer is kept, and Change_COLOR_Mn_Position reads through it later, so the table
  // must outlive the bar.
  p256ColorMassive = ColorMassive;
  // The window is one pixel larger than the bar on each side, so X and Y must be at least 1.
  Set_New_ClipObject(X - 1, Y - 1, X + Leight, Y + Height, IN_OBJECT, COLOR_Mn_ClipObjIndx);
  Update_Oscillogram();
  for (uint16_t i = 0; i < Leight; i++) {
    LCD_SetGraphicsColor(ColorMassive[i * ColorMn.ColorCoeff]);
    LCD_DrawLine(X + i, Y, X + i, Y + Height);
  }
}

void Clear_COLOR_Mn(void) {
  // Without a bar on the screen this returns at once, so a repeated call does not blank the trace
  // area again.
  if (ColorMn.Draw != DRAW) return;
  ColorMn.Draw = CLEAR;
  Clear_ClipObject(COLOR_Mn_ClipObjIndx);
  LCD_ClearArea(ColorMn.X - 1, ColorMn.Y - 1, ColorMn.X + ColorMn.Leight,
                ColorMn.Y + ColorMn.Height + 1, Active_BackColor);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  Update_Oscillogram();
}

DrawState Get_State_COLOR_Mn(void) { return ColorMn.Draw; }

void Change_COLOR_Mn_Position(uint16_t Position, uint16_t* OutColor) {
  static uint16_t Old_Position = 0;
  // When no bar is shown or the position is past its end, OutColor keeps its old value.
  if (ColorMn.Draw != DRAW || Position >= ColorMn.Leight) return;
  const uint16_t x = ColorMn.X;
  const uint16_t y = ColorMn.Y;
  const uint16_t h = ColorMn.Height;
  // The old column gets its palette colour back before the black marker is drawn; in the reverse
  // order an unchanged position would lose its marker.
  LCD_SetGraphicsColor(p256ColorMassive[Old_Position * ColorMn.ColorCoeff]);
  LCD_DrawLine(x + Old_Position, y, x + Old_Position, y + h);
  *OutColor = p256ColorMassive[Position * ColorMn.ColorCoeff];
  LCD_SetGraphicsColor(0x0000);
  LCD_DrawLine(x + Position, y, x + Position, y + h);
  Old_Position = Position;
}
