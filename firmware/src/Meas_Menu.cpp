/*
 * Draws the measurement panel beside the trace and handles the keys that move its two cursors and
 * choose between two sets of five values. MeasurmentsFunc holds the choice: it is the routine that
 * measures, and the panel picks its labels by comparing it. Opening the panel narrows the trace to
 * make room, and closing it erases the cursors and gives the full width back.
 */
#include "Meas_Menu.h"

#include "Font.h"
#include "Measurments.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "hx8352.h"
#include "main.h"

btnINFO btnMeasCursor1 = {306, 56, 90, 15, 0x0160, 0xF800, 0xFFFF, "Cursor1", ChangeMeasCursor_1};
btnINFO btnMeasCursor2 = {306, 39, 90, 15, 0x0160, 0xF800, 0xFFFF, "Cursor2", ChangeMeasCursor_2};
btnINFO btnMeasMode = {306, 22, 90, 15, 0x0160, 0xF800, 0xFFFF, "Mode", ChangeMeasMode};

namespace {

constexpr uint16_t kPanelLeft = 305;
constexpr uint16_t kPanelRight = 398;
constexpr uint16_t kNarrowRightLimit = 304;
constexpr uint16_t kFullRightLimit = 399;

const char* const kLabels[2][5] = {
    {" Vpp:", " dT  :", " Vdc:", " RMS:", " DC%:"},
    {" V 1:", " V 2:", " max:", " min:", "  F:"},
};
// These match the Y_pos values of the measurement rows; change both together, or labels and values
// no longer line up.
constexpr uint8_t kLabelRows[5] = {131, 117, 103, 89, 75};

// The step of a held key: 1 for the first ten steps of a press, then 5.
int held_key_step() {
  const uint8_t done = speed_up_cnt;
  speed_up_cnt = done + 1;
  return done < 10 ? 1 : 5;
}

}  // namespace

void MeasMenuCallBack(DrawState NewDrawState) {
  LCD_ClearArea(kPanelLeft, lowerLimit + 6, kPanelRight, upperLimit - 6, Active_BackColor);
  if (NewDrawState == DRAW) {
    // A change of mode redraws an open panel, so the trace is resized only when it is not yet
    // narrow.
    if (rightLimit != kNarrowRightLimit) Change_horizontal_size(kNarrowRightLimit);
    Init_Meas_Values();
    uint8_t set;
    if (MeasurmentsFunc == All_Measurments_Menu_1) {
      set = 1;
    } else if (MeasurmentsFunc == All_Measurments_Menu_2) {
      set = 2;
    } else {
      return;
    }
    LCD_SetTextColor(btnVDIV_A.Active_FontColor);
    // Channel A's block sits 75 higher: its first label is at 75 + 131 = 206, channel B's at 131.
    DrawMeasModeText(75, set, btnVDIV_A.Active_FontColor);
    LCD_SetTextColor(btnVDIV_B.Active_FontColor);
    DrawMeasModeText(0, set, btnVDIV_B.Active_FontColor);
  } else if (NewDrawState == CLEAR) {
    Draw_Cursor_Meas_Line(measCursor1, 0);
    Draw_Cursor_Meas_Line(measCursor2, 0);
    Change_horizontal_size(kFullRightLimit);
  }
}

void DrawMeasModeText(uint8_t Ypos, uint8_t mode, uint16_t Color) {
  if (mode != 1 && mode != 2) return;
  for (int i = 0; i < 5; ++i)
    LCD_PutColorStrig(kPanelLeft, Ypos + kLabelRows[i], 1, kLabels[mode - 1][i], Color);
}

void ChangeMeasCursor_1(void) { ChangeMeasCursors(&measCursor1); }
void ChangeMeasCursor_2(void) { ChangeMeasCursors(&measCursor2); }

// A step of 5 can carry a cursor past the columns where single steps stop
// (leftLimit + 2 and rightLimit - 2); it stops there too, so its sample
// index stays inside the trace and its ticks off the markers and the panel.
void ChangeMeasCursors(uint16_t* MeasCursor) {
  int direction;
  if (ButtonsBits == KEY_RIGHT && *MeasCursor < rightLimit - 2) {
    direction = 1;
  } else if (ButtonsBits == KEY_LEFT && *MeasCursor > leftLimit + 2) {
    direction = -1;
  } else {
    return;
  }
  // Erased first, while the variable still holds the column where the line was drawn.
  Draw_Cursor_Meas_Line(*MeasCursor, 0);
  int column = *MeasCursor + direction * held_key_step();
  if (column > rightLimit - 2) column = rightLimit - 2;
  if (column < leftLimit + 2) column = leftLimit + 2;
  // The cursors stay in order and at least two columns apart: with cursor 1 at 246 and cursor 2 at
  // 250, a step of 5 gives 251, cut back to 248.
  if (MeasCursor == &measCursor1 && column > measCursor2 - 2) column = measCursor2 - 2;
  if (MeasCursor == &measCursor2 && column < measCursor1 + 2) column = measCursor1 + 2;
  *MeasCursor = static_cast<uint16_t>(column);
  Draw_Cursor_Meas_Line(*MeasCursor, 1);
}

void ChangeMeasMode(void) {
  if (ButtonsBits == KEY_RIGHT) {
    MeasurmentsFunc = All_Measurments_Menu_2;
  } else if (ButtonsBits == KEY_LEFT) {
    MeasurmentsFunc = All_Measurments_Menu_1;
  } else {
    return;
  }
  Draw_Menu(&MeasMenu);
}
