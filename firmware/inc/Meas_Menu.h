// Measurement panel and its cursor menu.
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO btnMeasCursor1, btnMeasCursor2, btnMeasMode;

void MeasMenuCallBack(DrawState NewDrawState);
void DrawMeasModeText(uint8_t Ypos, uint8_t mode, uint16_t Color);
void ChangeMeasCursor_1(void);
void ChangeMeasCursor_2(void);
void ChangeMeasCursors(uint16_t* MeasCursor);
void ChangeMeasMode(void);
