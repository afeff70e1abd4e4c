// The measurement panel at the right edge of the screen and its cursor menu
// MeasMenu: two cursor buttons and the button that chooses the set.
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO btnMeasCursor1, btnMeasCursor2, btnMeasMode;

// MeasMenu's callback: DRAW narrows the trace area to the panel's edge and
// writes the labels of the chosen set; CLEAR erases the cursors and widens it.
void MeasMenuCallBack(DrawState NewDrawState);
// The five labels of set `mode` (1 or 2) at x 305, in `Color`; Ypos 75 for
// channel A's block, 0 for channel B's.
void DrawMeasModeText(uint8_t Ypos, uint8_t mode, uint16_t Color);
void ChangeMeasCursor_1(void);
void ChangeMeasCursor_2(void);
// Moves the cursor by Left or Right, inside the trace and two columns clear
// of the other cursor.
void ChangeMeasCursors(uint16_t* MeasCursor);
// Right chooses set 2, Left set 1; either redraws the panel.
void ChangeMeasMode(void);
