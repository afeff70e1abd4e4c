#include "Trig_Menu.h"

#include "Clip.h"
#include "Digit_Trig_Menu.h"
#include "EPM570.h"
#include "Font.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "TextOut.h"
#include "User_Interface.h"
#include "fonts.h"
#include "hx8352.h"

TrigCursorINFO Height_Y_cursor = {.Position = 120, .Color = 0xFFFF};
TrigCursorINFO Low_Y_cursor = {.Position = 120, .Color = 0x8960};
TrigCursorINFO trigPosX_cursor = {.Position = 20, .Color = 0xF800};
TrigCursorINFO* pntTrigCursor = nullptr;

const char Trigg_Sourse_Sync_Text[3][10] = {"Sync A", "Sync B", "Digital"};

TriggShowInfo_TypeDef TriggShowInfo = {
    .triggType_Name = {"Rise", "Fall", "IN Win", "OUT Win"},
    .Status = DISABLE,
};

btnINFO btnTrigg_ShowInfo = {
    291, 112, 80, 16, 0x0160, 0xF800, 0xFFFF, "show Info", Hide_Show_triggInfo};
btnINFO btnTrigg_Position_X = {291, 94, 80, 16, 0x0160, 0xF800, 0xFFFF, "Pos X", Trigg_Position_X};
btnINFO btnLow_Level_W = {
    291, 76, 80, 16, 0x0160, 0xF800, 0xFFFF, "L  Level", Change_L_CursorLevel};
btnINFO btnHeight_Level_W = {
    291, 58, 80, 16, 0x0160, 0xF800, 0xFFFF, "H  Level", Change_H_CursorLevel};
btnINFO btnTrigg_Mode_sync = {
    291, 40, 80, 16, 0x0160, 0xF800, 0xFFFF, "Rise", Change_Trigg_ModeSync};
btnINFO btnSync_Sourse = {291, 22, 80, 16, 0x0160, 0xF800, 0xFFFF, "Sync A", Change_SyncSourse};

namespace {

constexpr uint16_t kGrey = 0x8C71;
constexpr uint16_t kOrange = 0xEBA0;
constexpr uint16_t kInfoTextColor = 0x87F0;
constexpr uint8_t kInfoClipObj = 2;
constexpr uint16_t kInfoStripLower = 204;

const char* const kAnalogModeNames[4] = {"Rise", "Fall", "IN Win", "OUT Win"};
const char* const kDigitalModeNames[4] = {"Cond", "Diff", "C or D", "C and D"};

// The step of a held key: 1 for the first ten steps of a press, then 5.
int held_key_step() {
  const uint8_t done = speed_up_cnt;
  speed_up_cnt = done + 1;
  return done < 10 ? 1 : 5;
}

bool window_mode() {
  const uint8_t mode = pnt_gOSC_MODE->oscSyncMode;
  return mode == 2 || mode == 3;
}

// Cuts `text` where the next glyph (with its gap) would pass column x_max, so
// that the line stays inside its strip whatever its values: past it lie the
// frame and, with the measurement panel open, the panel.
void fit_to_width(char* text, uint16_t x0, uint16_t x_max) {
  if (font == nullptr) return;
  const FONT_INFO& f = *font;
  uint32_t x = x0;
  for (char* p = text; *p != '\0'; ++p) {
    const uint8_t code = static_cast<uint8_t>(*p);
    const uint32_t w =
        code < f.FirstChar || code > f.LastChar ? 0 : f.FontTable[code - f.FirstChar].width;
    if (x + w + f.FontSpace > static_cast<uint32_t>(x_max) + 1) {
      *p = '\0';
      return;
    }
    x += w + f.FontSpace;
  }
}

}  // namespace

void SetActiveTrigCursor(TrigCursorINFO* pTrigcursor) { pntTrigCursor = pTrigcursor; }

void TrigMenuCallBack(DrawState NewDrawState) {
  Save_ReDraw_Auto_Meas(NewDrawState == DRAW ? 2 : 1);
}

void Update_triggInfo_OnScreen(DrawState NewDrawState) {
  static char tmpText[60] = "";
  // The font that drew tmpText: the erase must retrace the same glyphs even
  // if another font has been selected since (the digit row labels do so).
  static const FONT_INFO* drawnFont = nullptr;
  if (TriggShowInfo.Status != ENABLE) return;

  const uint16_t x = leftLimit + 5;
  const uint16_t y = upperLimit - 24;
  const uint16_t x_max = rightLimit - 1;
  const uint16_t savedBack = LCD_GetBackColor();
  const FONT_INFO* const currentFont = font;
  LCD_SetBackColor(Active_BackColor);
  LCD_SetArea(x, y, x_max, upperLimit - 6);

  if (NewDrawState == ReDRAW && drawnFont != nullptr) {
    LCD_SetFont(drawnFont);
    // Nothing past the current strip is ours to paint, even if the area was
    // wider when the line was drawn.
    fit_to_width(tmpText, x, x_max);
    LCD_SetTextColor(Active_BackColor);
    LCD_PutStrig(x, y, 0, tmpText);
    LCD_SetFont(currentFont);
  }

  // The converters write at most nine characters and a NUL.
  char first[16] = "";
  char second[16] = "";
  char position[16] = "";
  const uint8_t mode = pnt_gOSC_MODE->oscSyncMode;
  const char* const modeName = mode < 4 ? TriggShowInfo.triggType_Name[mode] : "";
  // A text longer than the buffer is cut at its end.
  if (pnt_gOSC_MODE->oscSYNC_Sourse != 2) {
    pINFO = pnt_gOSC_MODE->oscSYNC_Sourse == 0 ? &INFO_A : &INFO_B;
    cnvrtToVolts(static_cast<float>(Height_Y_cursor.Position - pINFO->Position), first);
    if (window_mode()) {
      cnvrtToVolts(static_cast<float>(Low_Y_cursor.Position - pINFO->Position), second);
    } else {
      TextOut(second, sizeof second).str("-----  ");
    }
    cnvrtToTime(static_cast<float>(trigPosX_cursor.Position - leftLimit), position);
    TextOut(tmpText, sizeof tmpText)
        .str("  H: ")
        .str(first)
        .str("   L: ")
        .str(second)
        .str("  X: ")
        .str(position)
        .str(" <")
        .str(modeName)
        .str(">");
  } else {
    const char* const edge = DifferentState_Sync_Rise == ENABLE   ? "}"
                             : DifferentState_Sync_Fall == ENABLE ? "{"
                                                                  : "";
    cnvrtToTime(static_cast<float>(trigPosX_cursor.Position - leftLimit), position);
    TextOut(tmpText, sizeof tmpText)
        .str(" Cond: 0x")
        .hex2(ConditionState_Sync_Var)
        .str("  Diff: 0x")
        .hex2(DifferentState_Sync_Var)
        .str(edge)
        .str("  X: ")
        .str(position)
        .str(" <")
        .str(modeName)
        .str(">");
  }
  fit_to_width(tmpText, x, x_max);

  LCD_SetTextColor(kInfoTextColor);
  LCD_PutStrig(x, y, 0, tmpText);
  drawnFont = currentFont;
  LCD_SetBackColor(savedBack);
  // Leaving the controller's window on the line would fold every later
  // stream above it (the frame rate, the battery) into the line's rows.
  LCD_SetFullScreen();
}

void Draw_Trigg_Info(FunctionalState NewState) {
  if (NewState == ENABLE) {
    Set_New_ClipObject(leftLimit + 2, kInfoStripLower, rightLimit - 1, upperLimit - 5, IN_OBJECT,
                       kInfoClipObj);
    Update_Oscillogram();
    Update_triggInfo_OnScreen(DRAW);
  } else if (NewState == DISABLE) {
    // From the line's lowest row, which lies below the strip: the descenders
    // of "{" and "}" would stay behind otherwise.
    LCD_ClearArea(leftLimit + 2, upperLimit - 24, rightLimit - 1, upperLimit - 6, Active_BackColor);
    Clear_ClipObject(kInfoClipObj);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    Update_Oscillogram();
  }
}

void Hide_Show_triggInfo(void) {
  if (ButtonsBits != KEY_OK) return;
  if (TriggShowInfo.Status == DISABLE) {
    TriggShowInfo.Status = ENABLE;
    Draw_Trigg_Info(ENABLE);
  } else {
    TriggShowInfo.Status = DISABLE;
    Draw_Trigg_Info(DISABLE);
  }
}

void Trigg_Position_X(void) {
  if (pnt_gOSC_MODE->oscSync == 0) {
    if (btn != nullptr) btn->Active_Color = kGrey;
    return;
  }
  int step = 0;
  if (ButtonsBits == KEY_RIGHT) {
    step = held_key_step();
  } else if (ButtonsBits == KEY_LEFT) {
    step = -held_key_step();
  }
  DrawTrig_PosX(CLEAR);
  const int high = rightLimit - 10;
  const int low = leftLimit + 10;
  int p = trigPosX_cursor.Position + step;
  if (p > high) {
    p = high;
  } else if (p < low) {
    p = low;
  }
  trigPosX_cursor.Position = static_cast<uint16_t>(p);
  DrawTrig_PosX(DRAW);
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
  Update_triggInfo_OnScreen(ReDRAW);
}

void Change_Sync_CursorLevel(void) {
  int step;
  if (ButtonsBits == KEY_RIGHT) {
    step = 1;
  } else if (ButtonsBits == KEY_LEFT) {
    step = -1;
  } else {
    return;
  }
  if (pntTrigCursor == nullptr) return;
  Draw_Cursor_Trig(0);
  step *= held_key_step();
  const int low = lowerLimit + 10;
  const int high = upperLimit - 10;
  int p = pntTrigCursor->Position + step;
  if (p < low) {
    p = low;
  } else if (p > high) {
    p = high;
  }
  pntTrigCursor->Position = static_cast<uint16_t>(p);

  // The low level only in the window modes: in the others it is not used,
  // and nothing would erase it.
  SetActiveTrigCursor(&Height_Y_cursor);
  Draw_Cursor_Trig(1);
  SetActiveTrigCursor(&Low_Y_cursor);
  if (window_mode()) Draw_Cursor_Trig(1);

  Set_Trigger();
  Draw_CH_Cursors();  // the level markers share the left margin with them
  Update_triggInfo_OnScreen(ReDRAW);
}

void Change_H_CursorLevel(void) {
  if (pnt_gOSC_MODE->oscSync == 0) {
    btnHeight_Level_W.Active_Color = kGrey;
    return;
  }
  setActiveButton(&btnHeight_Level_W);
  SetActiveTrigCursor(&Height_Y_cursor);
  Change_Sync_CursorLevel();
}

void Change_L_CursorLevel(void) {
  if (pnt_gOSC_MODE->oscSync == 0 || !window_mode()) {
    btnLow_Level_W.Active_Color = kGrey;
    return;
  }
  btnLow_Level_W.Active_Color = kOrange;
  SetActiveTrigCursor(&Low_Y_cursor);
  Change_Sync_CursorLevel();
}

void Change_Trigg_ModeSync(void) {
  volatile OscMode_Type_Def* const mode = pnt_gOSC_MODE;
  if (ButtonsBits == KEY_RIGHT && mode->oscSyncMode <= 2) {
    mode->oscSyncMode = mode->oscSyncMode + 1;
  } else if (ButtonsBits == KEY_LEFT && mode->oscSyncMode > 0) {
    mode->oscSyncMode = mode->oscSyncMode - 1;
  } else {
    return;
  }
  btnTrigg_Mode_sync.Text = TriggShowInfo.triggType_Name[mode->oscSyncMode];
  // UpdateAllCursors draws the lines the new mode needs on the next pass;
  // the markers are drawn here, the low one only in the window modes.
  SetActiveTrigCursor(&Height_Y_cursor);
  Draw_Cursor_Trig_Line(0);
  SetActiveTrigCursor(&Low_Y_cursor);
  if (mode->oscSync != 0) {
    Draw_Cursor_Trig(window_mode() ? 1 : 0);
    SetActiveTrigCursor(&Height_Y_cursor);
    Draw_Cursor_Trig(1);
    Draw_CH_Cursors();
    SetActiveTrigCursor(&Low_Y_cursor);
  } else {
    Draw_Cursor_Trig_Line(0);
  }
  Set_Trigger();
  Update_triggInfo_OnScreen(ReDRAW);
}

void Change_SyncSourse(void) {
  volatile OscMode_Type_Def* const mode = pnt_gOSC_MODE;
  const uint8_t key = ButtonsBits;
  if (mode->oscSYNC_Sourse == 2 && key == KEY_OK) {
    LCD_DrawButton(&btnSync_Sourse, 0);
    SetActiveMenu(&DigitTrigMenu);
    Draw_Menu(&DigitTrigMenu);
    return;
  }
  if (key == KEY_LEFT && mode->oscSYNC_Sourse > 0) {
    mode->oscSYNC_Sourse = mode->oscSYNC_Sourse - 1;
  } else if (key == KEY_RIGHT && mode->oscSYNC_Sourse <= 1) {
    mode->oscSYNC_Sourse = mode->oscSYNC_Sourse + 1;
  } else {
    return;
  }
  const char* const* names = mode->oscSYNC_Sourse == 2 ? kDigitalModeNames : kAnalogModeNames;
  for (int i = 0; i < 4; ++i) TriggShowInfo.triggType_Name[i] = names[i];
  btnSync_Sourse.Text = Trigg_Sourse_Sync_Text[mode->oscSYNC_Sourse];
  Set_Trigger();
  Update_triggInfo_OnScreen(ReDRAW);
  btnTrigg_Mode_sync.Text = TriggShowInfo.triggType_Name[mode->oscSyncMode];
  LCD_DrawButton(&btnTrigg_Mode_sync, 0);
}

void Change_Trig_X_Y_onMainMenu(void) {
  const uint8_t key = ButtonsBits;
  Trigg_Position_X();
  SetActiveTrigCursor(&Height_Y_cursor);
  if (key == KEY_UP || key == KEY_DOWN) {
    ButtonsBits = key == KEY_UP ? KEY_RIGHT : KEY_LEFT;
    SetActiveTrigCursor(&Height_Y_cursor);
    Change_Sync_CursorLevel();
    Update_triggInfo_OnScreen(ReDRAW);
  } else if (key == KEY_OK) {
    LCD_SetFullScreen();
    btn->Active_Color = kOrange;
    LCD_DrawButton(btn, 1);
    pMNU = Change_Menu_Indx;
  }
}
