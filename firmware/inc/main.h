// Scope state shared by every module: the mode record, the channel records,
// the trace area and the flags that the interrupt handlers hand to the loop.
#pragma once
#include <cstdint>

#include "platform/periph.h"

struct OscMode_Type_Def {
  uint32_t oscNumPoints;
  uint32_t oscSweep;
  uint8_t oscSync;
  uint8_t oscSYNC_Sourse;
  uint8_t oscSyncMode;
  uint8_t oscPreHistory;
  uint8_t autoMeasurments;
  uint8_t Condition;
};

struct CH_INFO {
  uint16_t Color;
  uint8_t Position;
  uint8_t Div;
  uint16_t Zero_PWM_values[12];
  int8_t DATA[800];
  uint8_t visDATA[800];
  FunctionalState OldData_PointsFlag[400];
};

struct gChannel_MODE {
  uint8_t CH;
  uint8_t EN;
  uint8_t INDX;
};

struct GridType {
  uint16_t CenterX;
  uint16_t CenterY;
  uint16_t Width;
  uint16_t Height;
  uint16_t Color;
  FunctionalState EnableCentralLines;
};

struct TrigCursorINFO {
  uint16_t Position;
  uint16_t Color;
};

extern OscMode_Type_Def gOSC_MODE;
extern volatile OscMode_Type_Def* const pnt_gOSC_MODE;
extern gChannel_MODE gChannel_A, gChannel_B;

extern uint16_t leftLimit, rightLimit, lowerLimit, upperLimit;
extern GridType activeAreaGrid;
// The screen's background (RGB565): what globalBackColor and Active_BackColor
// start as, and what the start-up screens are drawn on.
constexpr uint16_t kScreenBack = 0x324B;
extern uint16_t globalBackColor, Active_BackColor, Active_BorderColor;
extern uint8_t shift;

// Flags and counters shared with the interrupt handlers.
extern volatile uint8_t ButtonsBits;
extern volatile uint8_t ButtonPush;
extern volatile uint8_t speed_up_cnt;
extern volatile uint8_t wrSRAM;
extern volatile uint8_t show_FPS_flag;
extern volatile uint8_t FPS_counter;
extern volatile FlagStatus show_ADC_flag;
extern volatile uint32_t ADC_Sum;
extern volatile FunctionalState HostMode;
extern volatile FunctionalState SendHostData;
extern volatile Boolean Host_DataRequest;
extern volatile Boolean Busy;
extern volatile uint8_t EPM570_Register_Process;
extern void (*pMNU)(void);

uint16_t Verify_Grid_Match(uint16_t X, uint16_t Y);
void setCondition(uint8_t RUN_HOLD);
// One pass of the main loop: PC mode, or cursors, channels, keys, rate, battery, host.
void main_loop_pass(void);
// Charge level of the battery from the averaged converter reading.
uint8_t Battery_Level(uint32_t adc_average);

// Verify_Grid_Match for the trace writer's many pixels: the rows' terms and
// the columns' in two tables, a pixel being a grid dot when its row's and its
// column's entries share a bit. update() takes the grid and the background as
// they are now (the tables are worked out again only when they changed).
class GridMap {
 public:
  void update();
  uint8_t column(uint16_t X) const { return cols_[X < 400 ? X : 399]; }
  uint16_t at(uint8_t column, uint16_t Y) const {
    return (rows_[Y & 0xFF] & column) != 0 ? grid_ : back_;
  }
  // For loops that fetch a column's entry once and walk its rows.
  const uint8_t* rows() const { return rows_; }
  uint16_t grid() const { return grid_; }
  uint16_t back() const { return back_; }

 private:
  uint8_t rows_[256];
  uint8_t cols_[400];
  uint16_t key_[7];  // what the tables were worked out from
  bool valid_ = false;
  uint16_t grid_, back_;
};
