#include "main.h"

#include "EPM570.h"
#include "Host.h"
#include "Processing_and_output.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "init.h"
#include "stm32f10x_it.h"

OscMode_Type_Def gOSC_MODE = {
    .oscNumPoints = 388,
    .oscSweep = 0,
    .oscSync = 0,
    .oscSYNC_Sourse = 0,
    .oscSyncMode = 0,
    .oscPreHistory = 0,
    .autoMeasurments = 0,
    .Condition = 1,
};
volatile OscMode_Type_Def* const pnt_gOSC_MODE = &gOSC_MODE;

gChannel_MODE gChannel_A = {.CH = 0, .EN = 1, .INDX = 1};
gChannel_MODE gChannel_B = {.CH = 1, .EN = 1, .INDX = 1};

uint16_t leftLimit = 10;
uint16_t rightLimit = 399;
uint16_t lowerLimit = 13;
uint16_t upperLimit = 226;

GridType activeAreaGrid = {.CenterX = 205,
                           .CenterY = 120,
                           .Width = 389,
                           .Height = 200,
                           .Color = 0x0000,
                           .EnableCentralLines = ENABLE};

uint16_t globalBackColor = kScreenBack;
uint16_t Active_BackColor = kScreenBack;
uint16_t Active_BorderColor = 0x8C71;
uint8_t shift = 5;

volatile uint8_t ButtonsBits = 0x1F;
volatile uint8_t ButtonPush = 0;
volatile uint8_t speed_up_cnt = 0;
volatile uint8_t wrSRAM = 0;
volatile uint8_t show_FPS_flag = 0;
volatile uint8_t FPS_counter = 0;
volatile FlagStatus show_ADC_flag = RESET;
volatile uint32_t ADC_Sum = 0;
volatile FunctionalState HostMode = DISABLE;
volatile FunctionalState SendHostData = DISABLE;
volatile Boolean Host_DataRequest = FALSE;
volatile Boolean Busy = FALSE;

// Remainders of signed division, as the grid is laid out from the centre lines.
// Only points inside the grid's rectangle can be grid points: the centre lines
// end there, and a trace clamped to row 19 must not leave a dot below them.
uint16_t Verify_Grid_Match(uint16_t X, uint16_t Y) {
  const GridType& g = activeAreaGrid;
  const int cx = g.CenterX, cy = g.CenterY, x = X, y = Y;
  if (x < cx - g.Width / 2 || x > cx + g.Width / 2 || y < cy - g.Height / 2 ||
      y > cy + g.Height / 2)
    return Active_BackColor;
  const int dy = y - 20;
  const int dx = x - static_cast<int>(shift);
  const bool grid =
      y == cy || x == cx || (dy % 5 == 0 && dx % 25 == 0) || (dy % 25 == 0 && dx % 5 == 0);
  return grid ? g.Color : Active_BackColor;
}

namespace {
// The bits of GridMap: in the grid's rectangle, the centre row, a row of the
// dots every 5 rows (dotted columns), a row of the dotted rows every 25.
constexpr uint8_t kInside = 1, kCentreRow = 2, kEvery5 = 4, kEvery25 = 8;
}  // namespace

void GridMap::update() {
  const GridType& g = activeAreaGrid;
  const uint16_t key[] = {g.CenterX, g.CenterY, g.Width,         g.Height,
                          g.Color,   shift,     Active_BackColor};
  bool same = valid_;
  for (int i = 0; i < 7; ++i) {
    same = same && key_[i] == key[i];
    key_[i] = key[i];
  }
  if (same) return;
  valid_ = true;
  const int cy = g.CenterY, lo = cy - g.Height / 2, hi = cy + g.Height / 2;
  for (int y = 0; y < 256; ++y) {
    const int dy = y - 20;
    uint8_t r = 0;
    if (y >= lo && y <= hi) {
      r = kInside;
      if (y == cy) r |= kCentreRow;
      if (dy % 5 == 0) r |= kEvery5;
      if (dy % 25 == 0) r |= kEvery25;
    }
    rows_[y] = r;
  }
  const int cx = g.CenterX, left = cx - g.Width / 2, right = cx + g.Width / 2;
  for (int x = 0; x < 400; ++x) {
    const int dx = x - static_cast<int>(shift);
    uint8_t m = 0;
    if (x == cx) {
      m = kInside;
    } else {
      m = kCentreRow;
      if (dx % 25 == 0) m |= kEvery5;
      if (dx % 5 == 0) m |= kEvery25;
    }
    cols_[x] = x >= left && x <= right ? m : 0;
  }
  grid_ = g.Color;
  back_ = Active_BackColor;
}

// Single precision throughout: in double, (1870 - 1650) / 2.2 falls just
// short of 100 and a full battery would read 99.
uint8_t Battery_Level(uint32_t adc_average) {
  if (adc_average <= 1650) return 1;
  const float level = (static_cast<float>(adc_average) - 1650.0f) / 2.2f;
  return static_cast<uint8_t>(static_cast<uint32_t>(level));
}

void (*pMNU)(void) = Change_Menu_Indx;

void setCondition(uint8_t RUN_HOLD) {
  btnINFO* const kept = btn;
  setActiveButton(&btnRUN_HOLD);
  btn->Text = RUN_HOLD == 0 ? "HOLD" : "RUN";
  pnt_gOSC_MODE->Condition = RUN_HOLD;
  if (kept == &btnRUN_HOLD) {
    LCD_DrawButton(btn, 1);
  } else {
    LCD_DrawButton(btn, 0);
    setActiveButton(kept);
  }
}

// A function of its own in the image too (the link-time optimiser would fold it into
// main): the debugger breaks on it.
[[gnu::noinline]] void main_loop_pass(void) {
  Platform_LoopPass();
  Serve_Interrupt_Requests();
  if (HostMode == ENABLE) {
    if (SendHostData == ENABLE) Recive_Host_Data();
    if (Host_DataRequest == TRUE) {
      // The front end has settled since the last request (unless a command
      // changed it since): the capture starts at once.
      const uint8_t captured = Take_Capture();
      if (captured == 2) {
        Warm_Front_End();
        Transmit_DataBuf_To_Host();
      }
      // A capture the bus-error message ended is taken again after it.
      if (captured == 2 || !Bus_Error_Pending()) {
        Host_DataRequest = FALSE;
        Busy = FALSE;
      }
    }
    return;
  }
  UpdateAllCursors();
  Allow_Capture_Ahead(ENABLE);
  Processing_CH_A();
  Processing_CH_B();
  Allow_Capture_Ahead(DISABLE);
  if (pnt_gOSC_MODE->oscSync == 2 && wrSRAM == 2 && pnt_gOSC_MODE->Condition == 1) {
    setCondition(0);
  }
  if (ButtonPush == 1) {
    Cancel_Capture_Ahead();
    pMNU();
    ButtonPush = 0;
  }
  if (show_FPS_flag == 1) {
    ShowFPS(FPS_counter);
    FPS_counter = 0;
  } else {
    FPS_counter = FPS_counter + 1;
  }
  if (show_ADC_flag == SET) {
    Draw_Batt(Battery_Level(ADC_Sum), 1);
    ADC_Sum = 0;
    show_ADC_flag = RESET;
  }
  if (SendHostData == ENABLE) {
    Cancel_Capture_Ahead();
    Recive_Host_Data();
  }
}

int main(void) {
  __disable_irq();
  SystemInit();
  Global_Init();
  Switch_To_AutoMode();
  __enable_irq();
  for (;;) main_loop_pass();
}
