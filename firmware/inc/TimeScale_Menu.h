// Time-scale menu: the 21 time bases as a column of seven buttons, one page
// of seven at a time. Up and Down move between the buttons, Right takes the
// highlighted time base, Left turns to the next page. Delivered on its own;
// the image does not link it and no button opens it.
#pragma once
#include <cstdint>

#include "GUI_elements.h"
#include "User_Interface.h"

extern btnINFO btnTimeScale_0, btnTimeScale_1, btnTimeScale_2, btnTimeScale_3, btnTimeScale_4,
    btnTimeScale_5, btnTimeScale_6;
extern Menu_Struct_TypeDef TimeScaleMenu;
// The page shown, 0 to 2: button i stands for the time base 7 x page + i.
extern uint8_t TimeScale_Page;

// Handler of all seven buttons; reads the key from ButtonsBits.
void Change_TimeScale(void);
