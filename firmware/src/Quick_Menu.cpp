/*
 * Defines the quick menu's button records, each tying a label to a handler, and the handlers for
 * beep, backlight and interpolation. These three take their direction from ButtonsBits, right
 * stepping up and left down, then put the new label in the record without drawing it here.
 * Changing the interpolation also erases both traces and switches the drawing function.
 */
#include "Quick_Menu.h"

#include "EPM570.h"
#include "Processing_and_output.h"
#include "Settings.h"
#include "User_Interface.h"
#include "main.h"

btnINFO Save = {15, 94, 85, 16, 0x0160, 0xF800, 0xFFFF, "Save All", Save_pref};
btnINFO BeepEN = {15, 76, 85, 16, 0x0160, 0xF800, 0xFFFF, "Beep OFF", Beep_ON_OFF};
btnINFO EraseEeprom = {15, 58, 85, 16, 0x0160, 0xF800, 0xFFFF, "Erase EE", Perform_Erase_EEPROM};
btnINFO btnLIGHT_INFO = {15, 40, 85, 16, 0x0160, 0xF800, 0xFFFF, "B.L. MAX", BackLight};
btnINFO Interpolation = {15, 22, 85, 16, 0x0160, 0xF800, 0xFFFF, "i NONE", Change_Interpolation};

uint8_t BeepEnable = 0;

// Indexed by the mode, 0 to 2; a row holds at most nine characters and the terminator.
const char inerpolation_Button_Text[3][10] = {"int NONE", "int LIN", " MIN_MAX"};

void Beep_ON_OFF(void) {
  if (ButtonsBits == KEY_RIGHT) {
    BeepEnable = 1;
    BeepEN.Text = "Beep ON";
  } else if (ButtonsBits == KEY_LEFT) {
    BeepEnable = 0;
    BeepEN.Text = "Beep OFF";
  }
}

// Not saved: every reset starts at full brightness.
void BackLight(void) {
  static uint8_t bckLight_Val = 1;
  // Pressing towards the level already set returns early, so the hardware call runs only on a
  // change.
  if (ButtonsBits == KEY_RIGHT && bckLight_Val != 1) {
    bckLight_Val = 1;
    btnLIGHT_INFO.Text = "B.L. MAX";
  } else if (ButtonsBits == KEY_LEFT && bckLight_Val != 0) {
    bckLight_Val = 0;
    btnLIGHT_INFO.Text = "B.L. MIN";
  } else {
    return;
  }
  EPM570_ChangeBackLight(bckLight_Val);
}

// Minimum/maximum needs two samples a column, which the fastest row and the
// magnified settings do not deliver.
void Change_Interpolation(void) {
  uint8_t mode = InterpolationMODE;
  if (ButtonsBits == KEY_RIGHT) {
    if (mode >= 2) return;
    // Only the step from 1 to 2 is barred: with Swip_Scale at 2, right in mode 1 returns before
    // anything is erased.
    if (mode == 1 && (Swip_Scale > 1 || pnt_gOSC_MODE->oscSweep == 0)) return;
    mode++;
  } else if (ButtonsBits == KEY_LEFT) {
    if (mode == 0) return;
    mode--;
  } else {
    return;
  }
  // Erased while the old mode still says how the traces were drawn.
  Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
  Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rightLimit - 2);
  // The erasing cleared the point flags, so modes 1 and 2 start without reading rows stored in
  // another mode's layout.
  InterpolationMODE = mode;
  changeInterpolation(mode);
  Interpolation.Text = inerpolation_Button_Text[mode];
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
}
