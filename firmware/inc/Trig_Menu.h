// Trigger menu: the level and position cursors the acquisition reads.
#pragma once

#include "main.h"

extern TrigCursorINFO Height_Y_cursor;  // high trigger level, a screen row
extern TrigCursorINFO Low_Y_cursor;     // low trigger level, a screen row
extern TrigCursorINFO trigPosX_cursor;  // trigger position, a screen column
