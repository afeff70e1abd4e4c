// Digital trigger menu: the condition and difference patterns of the
// eight-bit input, one row of eight digit buttons each.
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO btnCondDigit_0, btnCondDigit_1, btnCondDigit_2, btnCondDigit_3, btnCondDigit_4,
    btnCondDigit_5, btnCondDigit_6, btnCondDigit_7;
extern btnINFO btnDiffDigit_0, btnDiffDigit_1, btnDiffDigit_2, btnDiffDigit_3, btnDiffDigit_4,
    btnDiffDigit_5, btnDiffDigit_6, btnDiffDigit_7;

// The pattern variable of the row being edited.
extern uint8_t* pnt_State_Sync_Var;

// Handler of all sixteen digits: Up and Down edit the highlighted digit, OK
// closes the menu back to the trigger menu's source button.
void Change_Digit_Trig_Menu(void);
