/*
 * Lets the user pick a time base from three pages of seven rows, all shown on the same seven
 * button objects. Change_TimeScale is the handler of each button: the right key applies the row
 * under the cursor, the left key turns to the next page and relabels the buttons. TimeScale_Page
 * and the menu's Indx together give the row in sweep_text and sweep_coff.
 */
#include "TimeScale_Menu.h"

#include "EPM570.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "gInterface_MENU.h"
#include "main.h"

btnINFO btnTimeScale_0 = {305, 160, 85, 16, 0x0160, 0xF800, 0xFFFF, "250ns/Div", Change_TimeScale};
btnINFO btnTimeScale_1 = {305, 142, 85, 16, 0x0160, 0xF800, 0xFFFF, "500ns/Div", Change_TimeScale};
btnINFO btnTimeScale_2 = {305, 124, 85, 16, 0x0160, 0xF800, 0xFFFF, "1us/Div", Change_TimeScale};
btnINFO btnTimeScale_3 = {305, 106, 85, 16, 0x0160, 0xF800, 0xFFFF, "2us/Div", Change_TimeScale};
btnINFO btnTimeScale_4 = {305, 88, 85, 16, 0x0160, 0xF800, 0xFFFF, "5us/Div", Change_TimeScale};
btnINFO btnTimeScale_5 = {305, 70, 85, 16, 0x0160, 0xF800, 0xFFFF, "10us/Div", Change_TimeScale};
btnINFO btnTimeScale_6 = {305, 52, 85, 16, 0x0160, 0xF800, 0xFFFF, "20us/Div", Change_TimeScale};

// KEY_DOWN raises Indx; one step past MaxButton closes the menu and puts Indx back to 0, while
// KEY_UP from 0 wraps to 6.
Menu_Struct_TypeDef TimeScaleMenu = {
    .Coord = {304, 51, 391, 177},
    .Clip = ENABLE,
    .ClipObjIndx = 5,
    .StartButton = 0,
    .MaxButton = 6,
    .Indx = 0,
    .ChangeIndButton_UP = KEY_DOWN,
    .ChangeIndButton_DOWN = KEY_UP,
    .Buttons = {&btnTimeScale_0, &btnTimeScale_1, &btnTimeScale_2, &btnTimeScale_3, &btnTimeScale_4,
                &btnTimeScale_5, &btnTimeScale_6},
    .MenuCallBack = nullptr,
};

uint8_t TimeScale_Page = 0;

namespace {

constexpr uint8_t kPerPage = 7;
constexpr uint8_t kPages = 3;

void label_page() {
  for (uint8_t i = 0; i < kPerPage; ++i) {
    btnINFO* b = TimeScaleMenu.Buttons[i];
    b->Text = sweep_text[TimeScale_Page * kPerPage + i];
    // btn is the button under the cursor, so it alone keeps its highlight through the relabelling.
    LCD_DrawButton(b, b == btn ? 1 : 0);
  }
}

// The same road as the main menu's time-base button: decimation, point
// count, label, trigger information. Not in a magnified setting, and not the
// fastest row under the minimum/maximum drawing, which needs two samples a
// column.
void select(uint8_t index) {
  if (Swip_Scale > 1) return;
  if (index == 0 && InterpolationMODE == 2) return;
  sweep_indx = index;
  btnSWEEP.Text = sweep_text[index];
  pnt_gOSC_MODE->oscSweep = sweep_coff[index] - 1;
  Set_Decimation(pnt_gOSC_MODE->oscSweep);
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
  Update_triggInfo_OnScreen(ReDRAW);
}

}  // namespace

void Change_TimeScale(void) {
  const uint8_t key = ButtonsBits;
  if (key == KEY_RIGHT) {
    // Page 1 with Indx 3 gives row 10; page 2 with Indx 6 gives row 20, the highest.
    select(static_cast<uint8_t>(TimeScale_Page * kPerPage + TimeScaleMenu.Indx));
  } else if (key == KEY_LEFT) {
    TimeScale_Page = static_cast<uint8_t>((TimeScale_Page + 1) % kPages);
    label_page();
  }
}
