// Quick menu: save, key beep, EEPROM erase, backlight, interpolation.
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO Save, BeepEN, EraseEeprom, btnLIGHT_INFO, Interpolation;
extern uint8_t BeepEnable;  // 1: every handled key beeps
// Labels of the interpolation button, indexed by InterpolationMODE.
extern const char inerpolation_Button_Text[3][10];

// Button handlers; each reads the key from ButtonsBits.
void Beep_ON_OFF(void);
void BackLight(void);
void Change_Interpolation(void);
