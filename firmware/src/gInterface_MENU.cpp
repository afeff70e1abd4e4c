/*
 * Defines the buttons of the scope's main screen and the handlers they carry. A handler reads the
 * pressed key from ButtonsBits, steps a setting within its limits, passes the result to the
 * hardware or the trace area and stores the new text in its button; drawing that button again is
 * left to the caller. Both channels go through the same two helpers, told apart by channel number.
 * The sweep and trigger handlers share the state behind pnt_gOSC_MODE.
 */
#include "gInterface_MENU.h"

#include "Analog.h"
#include "EPM570.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "Settings.h"
#include "Trig_Menu.h"
#include "User_Interface.h"

// Fields run x, y, width, height, colours, text and handler. The buttons at y 1 stand two pixels
// apart: 1 + 38 + 2 gives 41 for the next one, so a changed width moves every x after it.
btnINFO btnMENU = {1, 1, 38, 16, 0x0160, 0xF800, 0xFFFF, "MENU", qMenu};
btnINFO btnVDIV_A = {41,     1,      73,         16,          kBuiltInColors[0].buttons,
                     0xF800, 0xFFFF, "50 V/Div", change_Div_A};
btnINFO btnVDIV_B = {116,    1,      73,         16,          kBuiltInColors[1].buttons,
                     0xF800, 0xFFFF, "50 V/Div", change_Div_B};
btnINFO btnSWEEP = {191, 1, 75, 16, 0x0160, 0xF800, 0xFFFF, "250ns/Div", change_Sweep};
btnINFO btnSWEEP_MODE = {268, 1, 40, 16, 0x0160, 0xF800, 0xFFFF, "NONE", change_Sweep_Mode};
btnINFO btnTRIG = {310, 1, 40, 16, 0x0160, 0xF800, 0xFFFF, "TRIG", change_Trigg_Mode};
btnINFO btnMEASURMENTS = {352, 1, 45, 16, 0x0160, 0xF800, 0xFFFF, "MEAS", Hide_Show_Meas};
btnINFO btnRUN_HOLD = {1, 225, 40, 16, 0x0160, 0xF800, 0xFFFF, "RUN", RUN_HOLD};
btnINFO btnCHA_AC_DC = {
    43, 225, 30, 16, kBuiltInColors[0].buttons, 0xF800, 0xFFFF, "AC", ON_OFF_CHANNEL_A};
btnINFO btnCHB_AC_DC = {
    75, 225, 30, 16, kBuiltInColors[1].buttons, 0xF800, 0xFFFF, "AC", ON_OFF_CHANNEL_B};
btnINFO btnTIME_SCALE = {110, 224, 190, 15, 0x0841, 0xF800, 0xFFFF, "", change_TIME_SCALE};

// Indexed by a channel's INDX, which also goes to Set_Input, so the rows cannot be reordered
// alone.
const char ON_OFF_TEXT[3][4] = {"OFF", "AC ", "DC "};
const char sweepMODE_text[3][10] = {"NONE", "NORM", "SING"};
// Indexed by sweep_indx in step with sweep_coff: a new row needs its partner there and a new
// kLastSweep. Nine characters and the terminator fill a row.
const char sweep_text[21][10] = {
    "250ns/Div", "500ns/Div", "1us/Div",   "2us/Div",   "5us/Div",   "10us/Div",  "20us/Div",
    "50us/Div",  "100us/Div", "200us/Div", "500us/Div", "1ms/Div",   "2ms/Div",   "5ms/Div",
    "10ms/Div",  "20ms/Div",  "50ms/Div",  "0.1 S/Div", "0.2 S/Div", "0.5 S/Div", "1 S/Div"};
// The 2-20-200 rows decimate by 8 x 10^k, so that 25 columns are exactly the label's time.
const uint32_t sweep_coff[21] = {1,     2,     4,      8,      20,     40,      80,
                                 200,   400,   800,    2000,   4000,   8000,    20000,
                                 40000, 80000, 200000, 400000, 800000, 2000000, 4000000};
// The 250 ns row divided by 2, 5 and 10, the stretch factors after the first one in change_Sweep.
const char sweep_Scale_text[3][10] = {"125ns/Div", "50 ns/Div", "25 ns/Div"};

uint8_t sweep_indx = 0;

namespace {

constexpr uint8_t kLastSweep = 20;
constexpr uint8_t kLastDiv = 11;

// Opens a sub-menu over the trace area; Draw_Menu finds it active.
void open_menu(Menu_Struct_TypeDef* menu) {
  SetActiveMenu(menu);
  Draw_Menu(menu);
}

// Up and Down stop at the ends without wrapping, and return there before the PWM or the label is
// touched. OK opens the channel's own menu instead.
void change_div(CH_INFO& info, uint8_t channel, btnINFO& button, Menu_Struct_TypeDef* menu,
                void (*set_zero)(TIM_TypeDef*, uint16_t)) {
  change_CH_INFO(channel);
  switch (ButtonsBits) {
    case KEY_UP:
      if (info.Div >= kLastDiv) return;
      info.Div++;
      break;
    case KEY_DOWN:
      if (info.Div == 0) return;
      info.Div--;
      break;
    case KEY_OK:
      open_menu(menu);
      return;
    default:
      return;
  }
  // The zero offset depends on the divider, so each step loads its own PWM value. The compare
  // preload is on, so it takes effect at the next PWM period.
  set_zero(TIM3, info.Zero_PWM_values[info.Div]);
  button.Text = Change_AnalogDivider(channel, info.Div);
  Update_triggInfo_OnScreen(ReDRAW);
}

// Up steps 0, 1, 2, 0 and Down the other way round. Any other key keeps INDX but still applies it
// again.
void on_off_channel(gChannel_MODE& mode, uint8_t channel, btnINFO& button) {
  if (ButtonsBits == KEY_UP) {
    mode.INDX = mode.INDX < 2 ? mode.INDX + 1 : 0;
  } else if (ButtonsBits == KEY_DOWN) {
    mode.INDX = mode.INDX == 0 ? 2 : mode.INDX - 1;
  }
  if (mode.INDX != 0) {
    mode.EN = 1;
    Set_Input(channel, mode.INDX);
  } else {
    mode.EN = 0;
    // Switching off leaves the input coupling alone and wipes the trace already on the screen.
    Clear_OLD_DataCH_ON_SCREEN(channel, leftLimit, rightLimit - 2);
  }
  button.Text = ON_OFF_TEXT[mode.INDX];
}

}  // namespace

void qMenu(void) {
  if (ButtonsBits == KEY_UP) open_menu(&QuickMenu);
}

// Channel A's offset comes from TIM3 compare 4 and channel B's from compare 3; swapping them would
// shift the other trace.
void change_Div_A(void) { change_div(INFO_A, 0, btnVDIV_A, &ChannelA_Menu, TIM_SetCompare4); }
void change_Div_B(void) { change_div(INFO_B, 1, btnVDIV_B, &ChannelB_Menu, TIM_SetCompare3); }

// Down slows the sweep and Up speeds it up. Past the fastest row, Up stretches the trace instead:
// from 250ns/Div three presses give 125, 50 and 25 ns/Div while sweep_indx stays 0. Down takes the
// stretch back first, and only then moves to 500ns/Div.
void change_Sweep(void) {
  static const uint8_t sweep_Scale_coff[4] = {1, 2, 5, 10};
  static uint8_t sweepScaleIndx = 0;
  const uint8_t key = ButtonsBits;
  bool relabel = true;
  if (key == KEY_DOWN) {
    if (sweepScaleIndx != 0) {
      sweepScaleIndx--;
      Swip_Scale = sweep_Scale_coff[sweepScaleIndx];
    } else if (sweep_indx == kLastSweep) {
      btnSWEEP.Text = sweep_text[kLastSweep];
      relabel = false;
    } else {
      sweep_indx++;
    }
  } else if (key == KEY_UP) {
    if (InterpolationMODE == 2) {
      // This interpolation mode never steps down to row 0, so Up does not reach the stretch
      // either.
      if (sweep_indx > 1) sweep_indx--;
    } else if (sweep_indx == 0) {
      if (sweepScaleIndx <= 2) sweepScaleIndx++;
      Swip_Scale = sweep_Scale_coff[sweepScaleIndx];
    } else {
      sweep_indx--;
    }
  } else {
    return;
  }
  if (relabel) {
    btnSWEEP.Text =
        sweepScaleIndx != 0 ? sweep_Scale_text[sweepScaleIndx - 1] : sweep_text[sweep_indx];
  }
  // The register value is the factor less one: 1us/Div has factor 4 and stores 3.
  pnt_gOSC_MODE->oscSweep = sweep_coff[sweep_indx] - 1;
  Set_Decimation(pnt_gOSC_MODE->oscSweep);
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
  Update_triggInfo_OnScreen(ReDRAW);
}

// Sync 0 runs without a trigger, 1 is normal and 2 single. Up and Down wrap round, OK goes
// straight to normal, and other keys apply the present mode again.
void change_Sweep_Mode(void) {
  const uint8_t key = ButtonsBits;
  uint8_t sync = pnt_gOSC_MODE->oscSync;
  if (key == KEY_UP) {
    sync = sync <= 1 ? sync + 1 : 0;
  } else if (key == KEY_DOWN) {
    sync = sync == 0 ? 2 : sync - 1;
  } else if (key == KEY_OK) {
    sync = 1;
  }
  pnt_gOSC_MODE->oscSync = sync;
  btnSWEEP_MODE.Text = sweepMODE_text[sync];
  setCondition(1);
  if (sync != 0) {
    EPM570_Sync(1);
    // Left and Right only brought the highlight here: the trigger position is
    // clamped and redrawn, not moved.
    if (key == KEY_LEFT || key == KEY_RIGHT) {
      // Trigg_Position_X looks at ButtonsBits itself, so the key is hidden from it and put back
      // afterwards.
      ButtonsBits = KEY_NONE;
      Trigg_Position_X();
      ButtonsBits = key;
    } else {
      Trigg_Position_X();
    }
    SetActiveTrigCursor(&Height_Y_cursor);
    Draw_Cursor_Trig(1);
    // Only these two trigger modes use a second level, so only they draw the lower marker.
    if (pnt_gOSC_MODE->oscSyncMode == 2 || pnt_gOSC_MODE->oscSyncMode == 3) {
      SetActiveTrigCursor(&Low_Y_cursor);
      Draw_Cursor_Trig(1);
    }
  } else {
    // The level markers go with their lines; the channel markers they may
    // have covered in the margin come back.
    SetActiveTrigCursor(&Height_Y_cursor);
    Draw_Cursor_Trig(0);
    SetActiveTrigCursor(&Low_Y_cursor);
    Draw_Cursor_Trig(0);
    Draw_CH_Cursors();
    DrawTrig_PosX(CLEAR);
    EPM570_Sync(0);
    Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
  }
}

void change_Trigg_Mode(void) {
  if (ButtonsBits == KEY_UP) {
    open_menu(&TrigMenu);
  } else if (ButtonsBits == KEY_OK) {
    // OK leaves the menu closed and hands pMNU to the trigger adjustment; the changed highlight
    // colour shows it.
    pMNU = Change_Trig_X_Y_onMainMenu;
    btnTRIG.Active_Color = 0xA9A0;
  }
}

void Hide_Show_Meas(void) {
  if (ButtonsBits == KEY_OK) {
    const bool info_shown = TriggShowInfo.Status == ENABLE;
    // The trigger information comes off before the panel changes and goes back on last, so the
    // panel's drawing or clearing cannot damage it.
    if (info_shown) Draw_Trigg_Info(DISABLE);
    if (pnt_gOSC_MODE->autoMeasurments != 0) {
      pnt_gOSC_MODE->autoMeasurments = 0;
      Clear_Menu(&MeasMenu);
    } else {
      pnt_gOSC_MODE->autoMeasurments = 1;
      Init_Meas_Values();
      Draw_Menu(&MeasMenu);
    }
    if (info_shown) Draw_Trigg_Info(ENABLE);
  } else if (ButtonsBits == KEY_UP && pnt_gOSC_MODE->autoMeasurments == 1) {
    // The old button is saved and drawn without highlight while btn still refers to it; after
    // setActiveButton that would be too late.
    saveActiveButton(btn);
    LCD_DrawButton(btn, 0);
    SetActiveMenu(&MeasMenu);
    setActiveButton(MeasMenu.Buttons[MeasMenu.StartButton]);
    LCD_DrawButton(btn, 1);
  }
}

void RUN_HOLD(void) {
  static unsigned char last = KEY_UP;
  uint8_t act;
  const uint8_t key = ButtonsBits;
  if (key == KEY_OK) {
    last = last == KEY_UP ? KEY_DOWN : KEY_UP;
    act = last;
  } else if (key == KEY_UP || key == KEY_DOWN) {
    act = key;
  } else {
    return;
  }
  if (act == KEY_UP) {
    pnt_gOSC_MODE->Condition = 1;
    btnRUN_HOLD.Text = "RUN";
    btnRUN_HOLD.Active_Color = 0xF800;
  } else {
    pnt_gOSC_MODE->Condition = 0;
    btnRUN_HOLD.Text = "HOLD";
    btnRUN_HOLD.Active_Color = 0x8960;
  }
}

void ON_OFF_CHANNEL_A(void) { on_off_channel(gChannel_A, 0, btnCHA_AC_DC); }
void ON_OFF_CHANNEL_B(void) { on_off_channel(gChannel_B, 1, btnCHB_AC_DC); }

// The time-scale button has no action of its own, but its handler field still needs a function.
void change_TIME_SCALE(void) {}
