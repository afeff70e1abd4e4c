// The menu button with its gradient body and the dotted grid of the trace area.
#pragma once
#include <cstdint>

#include "main.h"

enum DrawState { CLEAR = 0, DRAW = 1, ReDRAW = 2 };

struct btnINFO {
  const uint16_t Left;
  const uint16_t Lower;
  const uint16_t Width;
  const uint16_t Height;
  uint16_t Color;
  uint16_t Active_Color;
  uint16_t Active_FontColor;
  const char* Text;
  void (*btnEvent_func)(void);
};

// active 1 draws the pressed look; any other value the normal one.
void LCD_DrawButton(btnINFO* btn, uint8_t active);
// CLEAR repaints the same dots and lines in BackColor.
void LCD_DrawGrid(GridType* Grid, DrawState state);
