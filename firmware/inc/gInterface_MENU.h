// The main menu: the button rows along the bottom and top edges and their
// handlers (V/div, time base, sweep mode, run/hold, coupling, sub-menus).
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO btnMENU, btnVDIV_A, btnVDIV_B, btnSWEEP, btnSWEEP_MODE, btnTRIG, btnMEASURMENTS,
    btnRUN_HOLD, btnCHA_AC_DC, btnCHB_AC_DC;
extern btnINFO btnTIME_SCALE;

extern const char ON_OFF_TEXT[3][4];
extern const char sweepMODE_text[3][10];
extern const char sweep_text[21][10];
extern const uint32_t sweep_coff[21];
extern const char sweep_Scale_text[3][10];

extern uint8_t sweep_indx;

void qMenu(void);
void change_Div_A(void);
void change_Div_B(void);
void change_Sweep(void);
void change_Sweep_Mode(void);
void change_Trigg_Mode(void);
void Hide_Show_Meas(void);
void RUN_HOLD(void);
void ON_OFF_CHANNEL_A(void);
void ON_OFF_CHANNEL_B(void);
void change_TIME_SCALE(void);
