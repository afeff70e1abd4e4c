#include "ChannelsMenu.h"

#include "AutoCorrectCH.h"
#include "EPM570.h"
#include "Processing_and_output.h"
#include "Settings.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "colors_5-6-5.h"
#include "main.h"

btnINFO TextColor_A = {36, 94, 85, 16, 0x0160, 0xF800, 0xFFFF, "Text Color", Change_TextColor_CH_A};
btnINFO Color_A = {36, 76, 85, 16, 0x0160, 0xF800, 0xFFFF, "Color CH A", Change_COLOR_CH_A};
btnINFO Auto_Correction_Zero_A = {
    36, 58, 85, 16, 0x0160, 0xF800, 0xFFFF, "Auto Corr", Auto_CorrectZ_CH_A};
btnINFO Correction_Zero_A = {36, 40, 85, 16, 0x0160, 0xF800, 0xFFFF, "correction", CorrectZ_CH_A};
btnINFO Offset_A = {36, 22, 85, 16, 0x0160, 0xF800, 0xFFFF, "offset A", OFFSET_CH_A};

btnINFO TextColor_B = {
    111, 94, 85, 16, 0x0160, 0xF800, 0xFFFF, "Text Color", Change_TextColor_CH_B};
btnINFO Color_B = {111, 76, 85, 16, 0x0160, 0xF800, 0xFFFF, "Color CH B", Change_COLOR_CH_B};
btnINFO Auto_Correction_Zero_B = {
    111, 58, 85, 16, 0x0160, 0xF800, 0xFFFF, "Auto Corr", Auto_CorrectZ_CH_B};
btnINFO Correction_Zero_B = {111, 40, 85, 16, 0x0160, 0xF800, 0xFFFF, "correction", CorrectZ_CH_B};
btnINFO Offset_B = {111, 22, 85, 16, 0x0160, 0xF800, 0xFFFF, "offset B", OFFSET_CH_B};

uint8_t indxColorA = kNoColorColumn, indxColorB = kNoColorColumn;
uint8_t indxTextColorA = 127, indxTextColorB = 127;
uint8_t COLOR_Mn_Upper_Y = 0;

namespace {

constexpr uint8_t kLastColorColumn = 127;
constexpr uint16_t kMaxCompare = 1023;

int8_t key_sign() {
  if (ButtonsBits == KEY_RIGHT) return 1;
  if (ButtonsBits == KEY_LEFT) return -1;
  return 0;
}

// Right and Left step the colour; any other key (also the one that brought
// the highlight here) shows this button's strip.
void colour_button(uint8_t channel, uint8_t* index, const uint16_t* table) {
  const int8_t sign = key_sign();
  if (sign != 0) {
    change_CH_INFO(channel);
    Change_COLOR_CH(sign, channel, index);
    return;
  }
  if (Get_State_COLOR_Mn() == DRAW) Clear_COLOR_Mn();
  // Below the trigger information line when that is shown.
  COLOR_Mn_Upper_Y =
      static_cast<uint8_t>(TriggShowInfo.Status == ENABLE ? upperLimit - 43 : upperLimit - 23);
  Init_COLOR_Mn(rightLimit - 130, COLOR_Mn_Upper_Y - 1, 128, 16, table);
}

// The step is 1 even while the key repeats. The entry is tested as well as
// the register: it is what gets written, and after the start-up the
// register holds the start-up's value rather than the entry of the row, so
// testing the register alone could step the entry below 0 or past 1023.
void correct_zero(CH_INFO& info, uint16_t compare, void (*set_compare)(TIM_TypeDef*, uint16_t)) {
  uint16_t& entry = info.Zero_PWM_values[info.Div];
  if (ButtonsBits == KEY_RIGHT) {
    if (compare > kMaxCompare - 1 || entry > kMaxCompare - 1) return;
    entry++;
  } else if (ButtonsBits == KEY_LEFT) {
    if (compare == 0 || entry == 0) return;
    entry--;
  } else {
    return;
  }
  set_compare(TIM3, entry);
}

void offset_button(uint8_t channel) {
  const int8_t sign = key_sign();
  if (sign == 0) return;
  change_CH_INFO(channel);
  OFFSET_CH(sign);
}

}  // namespace

void Change_TextColor_CH_A(void) { colour_button(0, &indxTextColorA, grayScalle); }
void Change_TextColor_CH_B(void) { colour_button(1, &indxTextColorB, grayScalle); }
void Change_COLOR_CH_A(void) { colour_button(0, &indxColorA, M256_Colors); }
void Change_COLOR_CH_B(void) { colour_button(1, &indxColorB, M256_Colors); }

void Change_COLOR_CH(int8_t sign, uint8_t CHANNEL, uint8_t* pColorIndx) {
  btnINFO* const vdiv = gInterfaceMenu.Buttons[CHANNEL == 0 ? 1 : 2];
  btnINFO* const coupling = gInterfaceMenu.Buttons[CHANNEL == 0 ? 8 : 9];
  // Without the strip there is no column colour to take; a position beyond
  // either end stops there.
  if (Get_State_COLOR_Mn() != DRAW) return;
  // The built-in colours (no column) step as column 0 did.
  const int next = (*pColorIndx > kLastColorColumn ? 0 : *pColorIndx) + sign;
  if (next < 0 || next > kLastColorColumn) return;
  *pColorIndx = static_cast<uint8_t>(next);
  uint16_t Color = 0;
  Change_COLOR_Mn_Position(*pColorIndx, &Color);
  if (p256ColorMassive == grayScalle) {
    vdiv->Active_FontColor = Color;
    coupling->Active_FontColor = Color;
  } else {
    pINFO->Color = Color;
    vdiv->Color = Color;
    coupling->Color = Color;
    Draw_Cursor_CH(Color);
  }
  LCD_DrawButton(vdiv, 0);
  LCD_DrawButton(coupling, 0);
}

void CorrectZ_CH_A(void) {
  const uint16_t compare = static_cast<uint16_t>(TIM3->CCR4);
  correct_zero(INFO_A, compare, TIM_SetCompare4);
}

void CorrectZ_CH_B(void) {
  const uint16_t compare = static_cast<uint16_t>(TIM3->CCR3);
  correct_zero(INFO_B, compare, TIM_SetCompare3);
}

void OFFSET_CH_A(void) { offset_button(0); }
void OFFSET_CH_B(void) { offset_button(1); }

void OFFSET_CH(int8_t sign) {
  const uint8_t step = speed_up_cnt < 10 ? 1 : 5;
  speed_up_cnt = speed_up_cnt + 1;
  Draw_Cursor_CH(globalBackColor);
  int p = pINFO->Position;
  const int low = lowerLimit + 12, high = upperLimit - 12;
  // A position outside the range comes back first and moves with the next key.
  if (p < low) {
    p = low;
  } else if (p > high) {
    p = high;
  } else {
    p += sign * step;
  }
  pINFO->Position = static_cast<uint8_t>(p);
  Set_Trigger();  // the trigger level is relative to the zero row
  Draw_CH_Cursors();
}

// A menu closed from a colour button (Up wraps from the top to "offset",
// past "Auto Corr") would leave the strip and its clip object behind.
void ChannelMenuCallBack(DrawState NewDrawState) {
  if (NewDrawState == CLEAR && Get_State_COLOR_Mn() == DRAW) Clear_COLOR_Mn();
}
