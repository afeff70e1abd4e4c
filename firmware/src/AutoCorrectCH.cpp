#include "AutoCorrectCH.h"

#include "Analog.h"
#include "Clip.h"
#include "EPM570.h"
#include "Graphics_Primitive.h"
#include "Font.h"
#include "GUI_elements.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "hx8352.h"
#include "main.h"
#include "stm32f10x_it.h"
#include "systick.h"

uint8_t AutoCorrection_Upper_Y = 0;

namespace {

constexpr uint8_t kPanelClip = 6;
constexpr int16_t kFirstStep = 2, kLastStep = 489;  // compare values 152 to 639
constexpr uint16_t kCompareBase = 150;
constexpr uint8_t kLastRow = 11;
constexpr uint16_t kTextColor = 0x87F0, kRed = 0xF800, kSearching = 0x332C;

uint16_t progress_column(int16_t cnt) {
  return static_cast<uint16_t>(static_cast<float>(cnt - 1) / 3.41f);
}

void set_compare(uint8_t channel, uint16_t value) {
  if (channel == 0) {
    TIM_SetCompare4(TIM3, value);
  } else {
    TIM_SetCompare3(TIM3, value);
  }
}

uint16_t get_compare(uint8_t channel) {
  const uint32_t v = channel == 0 ? TIM3->CCR4 : TIM3->CCR3;
  return static_cast<uint16_t>(v);
}

// The sync mode with the CPLD's trigger and the point count that follow it.
void set_sync(uint8_t mode, uint8_t trigger) {
  pnt_gOSC_MODE->oscSync = mode;
  EPM570_Sync(trigger);
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
}

void put_text(uint16_t x, uint16_t y, const char* text, uint16_t color) {
  LCD_SetTextColor(color);
  LCD_PutStrig(x, y, 1, text);
}

// One capture of the channel alone; false when the capture's wait was ended
// (a key, the host) and the samples are still the last ones.
bool capture(uint8_t channel) {
  pnt_gOSC_MODE->Condition = 1;
  if (channel == 0) {
    Processing_CH_A();
  } else {
    const uint8_t tmpCH = gChannel_A.EN;
    gChannel_A.EN = 0;  // channel B captures only while A is off
    Processing_CH_B();
    gChannel_A.EN = tmpCH;
  }
  return wrSRAM == 2;
}

// 256 samples for the division by 256: over 255 of them a steady sample 2
// (sum 510) would average 1 and pass, leaving the zero two steps high.
int16_t mean_of_first_samples(const CH_INFO& info) {
  int32_t sum = 0;
  for (int i = 0; i < 256; i++) sum += info.DATA[i];
  return static_cast<int16_t>(sum / 256);
}

}  // namespace

void Fill_Progress(uint16_t X, uint16_t color) {
  const uint16_t x = rightLimit - 149 + X;
  const uint16_t y0 = AutoCorrection_Upper_Y - 21;
  Set_LCD_CS();
  LCD_SetCursor(x, y0);
  // Each pixel is tested at the row it lands on, so the dots stay in place.
  for (uint16_t k = 0; k < 15; k++) {
    const uint16_t grid = Verify_Grid_Match(x, y0 + k);
    LCD_PutPixel(grid == Active_BackColor ? color : grid);
  }
  Reset_LCD_CS();
}

void Auto_CorrectZ_CH_A(void) {
  if (Get_State_COLOR_Mn() == DRAW) Clear_COLOR_Mn();
  Auto_CorrectZ_CH(0);
}

void Auto_CorrectZ_CH_B(void) {
  if (Get_State_COLOR_Mn() == DRAW) Clear_COLOR_Mn();
  Auto_CorrectZ_CH(1);
}

void Auto_CorrectZ_CH(uint8_t Channel) {
  AutoCorrection_Upper_Y =
      static_cast<uint8_t>((upperLimit & 0xFF) - (TriggShowInfo.Status == ENABLE ? 20 : 5));
  if (ButtonsBits != KEY_OK) return;
  const uint16_t rL = rightLimit;
  const uint16_t uy = AutoCorrection_Upper_Y;

  Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rL - 2);
  Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rL - 2);
  NVIC_DisableIRQ(TIM2_IRQn);
  // Both on for the captures; a channel set to "OFF" goes back off at the
  // end, or it would be drawn again under its "OFF" button.
  const uint8_t en_a = gChannel_A.EN, en_b = gChannel_B.EN;
  gChannel_A.EN = 1;
  gChannel_B.EN = 1;
  // In NORM or SING the flat 0 V input never triggers and every capture would
  // wait for a key: the run captures free-running and re-arms at the end.
  const uint8_t sync = pnt_gOSC_MODE->oscSync;
  if (sync != 0) set_sync(0, 0);

  LCD_SetGraphicsColor(Active_BackColor);
  LCD_DrawFillRect(rL - 150, uy - 53, rL - 5, uy - 7, 0, Active_BackColor);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  // Down to the exit hint's row (uy - 68, where the final clear starts):
  // ending at uy - 53 let the trace run through "For exit push LEFT".
  Set_New_ClipObject(rL - 151, uy - 68, rL + 1, uy + 1, IN_OBJECT, kPanelClip);
  LCD_SetGraphicsColor(0xFFFF);
  LCD_DrawRect(rL - 150, uy - 22, rL - 5, uy - 6);

  change_CH_INFO(Channel);
  CH_INFO& info = *pINFO;
  const uint8_t tmp_Analog_Div = info.Div;
  put_text(rL - 150, uy - 37, Channel == 0 ? "Channel A" : "Channel B", info.Color);
  put_text(rL - 150, uy - 52, "Range:", info.Color);
  put_text(rL - 150, uy - 67, "For exit push LEFT", kRed);

  info.Div = 0;
  const char* text = "";
  const char* status = "";
  bool abandoned = false;
  while (!abandoned && info.Div <= kLastRow && EPM570_Read_Keys() != KEY_LEFT) {
    for (int16_t _cnt = kFirstStep; _cnt <= kLastStep; _cnt++)
      Fill_Progress(progress_column(_cnt), Active_BackColor);
    LCD_SetGraphicsColor(0xEBA0);
    put_text(rL - 90, uy - 52, text, Active_BackColor);
    put_text(rL - 60, uy - 37, status, Active_BackColor);
    text = Change_AnalogDivider(Channel, info.Div);
    status = "WAIT...";
    put_text(rL - 90, uy - 52, text, kTextColor);
    put_text(rL - 60, uy - 37, status, kTextColor);

    uint16_t status_color = kRed;
    bool found = false;
    for (int16_t _cnt = kFirstStep; _cnt <= kLastStep; _cnt++) {
      Fill_Progress(progress_column(_cnt), kSearching);
      set_compare(Channel, static_cast<uint16_t>(_cnt + kCompareBase));
      delay_ms(10);
      const bool captured = capture(Channel);
      const int16_t avrg_data_A = mean_of_first_samples(info);
      if (captured && (avrg_data_A == 0 || avrg_data_A == 1)) {
        info.Zero_PWM_values[info.Div] = get_compare(Channel);
        found = true;
        status_color = kTextColor;
        break;
      }
      // A requested switch-off ends the run as LEFT does; the rows found so
      // far are kept and saved.
      if (EPM570_Read_Keys() == KEY_LEFT || Power_Off_Requested()) {
        abandoned = true;
        break;
      }
    }
    if (abandoned) break;
    put_text(rL - 60, uy - 37, status, Active_BackColor);
    status = found ? "OK" : "Falure";
    put_text(rL - 60, uy - 37, status, status_color);
    delay_ms(300);
    LCD_SetTextColor(Active_BackColor);
    info.Div++;
    if (Power_Off_Requested()) break;
  }

  info.Div = tmp_Analog_Div;
  Change_AnalogDivider(Channel, info.Div);
  set_compare(Channel, info.Zero_PWM_values[info.Div]);
  if (sync != 0) set_sync(sync, 1);
  gChannel_A.EN = en_a;
  gChannel_B.EN = en_b;
  // The captures drew a channel that is off; nothing else would erase it.
  if (en_a == 0) Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rL - 2);
  if (en_b == 0) Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rL - 2);

  Clear_ClipObject(kPanelClip);
  LCD_SetGraphicsColor(Active_BackColor);
  LCD_ClearArea(rL - 150, uy - 68, rL - 1, uy - 6, kScreenBack);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  Update_Oscillogram();
  NVIC_EnableIRQ(TIM2_IRQn);
}
