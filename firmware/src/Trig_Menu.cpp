#include "Trig_Menu.h"

TrigCursorINFO Height_Y_cursor = {.Position = 120, .Color = 0xFFFF};
TrigCursorINFO Low_Y_cursor = {.Position = 120, .Color = 0x8960};
TrigCursorINFO trigPosX_cursor = {.Position = 20, .Color = 0xF800};
