#include "Digit_Trig_Menu.h"

#include "EPM570.h"
#include "Font.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "fonts.h"
#include "hx8352.h"
#include "Clip.h"
#include "Graphics_Primitive.h"
#include "main.h"

btnINFO btnCondDigit_0 = {235, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_1 = {255, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_2 = {275, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_3 = {295, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_4 = {315, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_5 = {335, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_6 = {355, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnCondDigit_7 = {375, 184, 18, 18, 0x0160, 0xF800, 0xFFFF, "0", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_0 = {235, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_1 = {255, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_2 = {275, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_3 = {295, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_4 = {315, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_5 = {335, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_6 = {355, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};
btnINFO btnDiffDigit_7 = {375, 164, 18, 18, 0x0160, 0xF800, 0xFFFF, "-", Change_Digit_Trig_Menu};

uint8_t* pnt_State_Sync_Var = &ConditionState_Sync_Var;

namespace {

constexpr uint16_t kSetColor = 0xF904;
constexpr uint16_t kZeroColor = 0x0160;
constexpr uint16_t kUnusedColor = 0xEBA0;
constexpr uint16_t kLabelEdited = 0xFFFF;
constexpr uint16_t kLabelOther = 0x94B2;

btnINFO* const kDigits[16] = {
    &btnCondDigit_0, &btnCondDigit_1, &btnCondDigit_2, &btnCondDigit_3,
    &btnCondDigit_4, &btnCondDigit_5, &btnCondDigit_6, &btnCondDigit_7,
    &btnDiffDigit_0, &btnDiffDigit_1, &btnDiffDigit_2, &btnDiffDigit_3,
    &btnDiffDigit_4, &btnDiffDigit_5, &btnDiffDigit_6, &btnDiffDigit_7,
};

void show_digit(btnINFO* digit, const char* text, uint16_t color) {
  digit->Text = text;
  digit->Color = color;
}

void clear_difference_edge() {
  DifferentState_Sync_Rise = DISABLE;
  DifferentState_Sync_Fall = DISABLE;
}

// The difference digits' white bottom edges lie one row below the window that
// Clear_Menu fills, so closing the menu would leave them behind as a line.
void restore_edge_row() {
  const uint16_t y = static_cast<uint16_t>(DigitTrigMenu.Coord[1] - 1);
  const uint16_t x0 = static_cast<uint16_t>(DigitTrigMenu.Buttons[8]->Left - 1);
  const btnINFO* last = DigitTrigMenu.Buttons[15];
  const uint16_t x1 = static_cast<uint16_t>(last->Left + last->Width - 1);
  for (uint16_t x = x0; x <= x1; ++x)
    if (Verify_Clip_Point(x, y) != SET) DrawPixel(x, y, Verify_Grid_Match(x, y));
}

}  // namespace

void Change_Digit_Trig_Menu(void) {
  static uint8_t IndxVar = 0;
  const uint8_t key = ButtonsBits;
  if (key == KEY_OK) {
    // Closing by OK, not by running past the last digit: the index is put
    // back here, or the next opening would highlight the last digit while
    // the keys act on the one left.
    DigitTrigMenu.Indx = DigitTrigMenu.StartButton;
    Clear_Menu(&DigitTrigMenu);
    restore_edge_row();
    SetActiveMenu(&TrigMenu);
    // The trigger menu closes back to TRIG, and its next step starts from
    // the source button.
    saveActiveButton(gInterfaceMenu.Buttons[gInterfaceMenu.Indx]);
    tmp_MenuIndex = TrigMenu.Indx;
    // Clearing the window took the information line's lowest rows with it.
    Update_triggInfo_OnScreen(ReDRAW);
    return;
  }
  if (key != KEY_UP && key != KEY_DOWN) return;

  const uint8_t i = DigitTrigMenu.Indx;
  if (i > 15) return;
  const bool condition_row = i < 8;
  IndxVar = condition_row ? i : i - 8;
  pnt_State_Sync_Var = condition_row ? &ConditionState_Sync_Var : &DifferentState_Sync_Var;
  const uint8_t bit = static_cast<uint8_t>(1u << (7 - IndxVar));
  btnINFO* const digit = kDigits[i];

  bool set;
  if (condition_row) {
    set = key == KEY_UP;
    show_digit(digit, set ? "1" : "0", set ? kSetColor : kZeroColor);
  } else if (key == KEY_UP) {
    set = DifferentState_Sync_Fall != ENABLE;
    if (set) {
      DifferentState_Sync_Rise = ENABLE;
      show_digit(digit, "}", kSetColor);
    } else {
      clear_difference_edge();
      show_digit(digit, "-", kUnusedColor);
    }
  } else {
    set = DifferentState_Sync_Rise != ENABLE;
    if (set) {
      DifferentState_Sync_Fall = ENABLE;
      show_digit(digit, "{", kSetColor);
    } else {
      clear_difference_edge();
      show_digit(digit, "-", kUnusedColor);
    }
  }
  if (set) {
    *pnt_State_Sync_Var = *pnt_State_Sync_Var | bit;
  } else {
    *pnt_State_Sync_Var = *pnt_State_Sync_Var & static_cast<uint8_t>(~bit);
  }

  Set_Trigger();

  // The font stays selected: the next drawing that needs another selects it.
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_SetTextColor(condition_row ? kLabelEdited : kLabelOther);
  LCD_PutStrig(159, 184, 1, "Condition");
  LCD_SetTextColor(condition_row ? kLabelOther : kLabelEdited);
  LCD_PutStrig(159, 164, 1, "Different");

  Update_triggInfo_OnScreen(ReDRAW);
}
