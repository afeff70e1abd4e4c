/*
 * Supplies the global state and the functions that the host-link decoder links against, so that
 * frames can be decoded with no display, converter or board behind them. The setters a command
 * reaches do not drive hardware: they compare their arguments with the shared records and with the
 * frame still in IN_HostData, then count the call. For each input the harness calls reset, then
 * set_screen if the input asks for it, and brackets each decoded frame with take_applied. It
 * compares settings() from before and after a PC session and finishes with check_settings. A
 * failed check aborts the process, which libFuzzer records as a crash with its input.
 */
#include "host_frames_rest.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "Analog.h"
#include "Clip.h"
#include "EPM570.h"
#include "EPM570_Registers.h"
#include "Font.h"
#include "GUI_elements.h"
#include "Host.h"
#include "Processing_and_output.h"
#include "Measurments.h"
#include "Settings.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "eeprom_WR_RD.h"
#include "fonts.h"
#include "gInterface_MENU.h"
#include "hw/host_frames.h"
#include "hx8352.h"
#include "init.h"
#include "main.h"
#include "systick.h"

namespace {

// Setter calls since the last take_applied. It counts calls, not changes, so a refused command
// that sets a value again to what it already was still fails the harness's check.
unsigned applied = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "host frames: %s\n", what);
  std::abort();
}

// Called by each checking setter after its expectations. A setter that left it out would let a
// refused command reach it without the harness noticing.
void apply() { ++applied; }

}  // namespace

// Shared state.
OscMode_Type_Def gOSC_MODE = {};
// The setters below and settings() reach one object by two routes: through this pointer and by
// name.
volatile OscMode_Type_Def* const pnt_gOSC_MODE = &gOSC_MODE;
gChannel_MODE gChannel_A = {}, gChannel_B = {};
CH_INFO INFO_A = {}, INFO_B = {};
CH_INFO* pINFO = &INFO_A;
uint8_t InterpolationMODE = 0;
uint16_t leftLimit = 10, upperLimit = 226;
GridType activeAreaGrid = {};
uint16_t Active_BackColor = 0;
volatile uint8_t ButtonsBits = 0x1F, ButtonPush = 0, speed_up_cnt = 0, wrSRAM = 0,
                 show_FPS_flag = 0;
volatile FlagStatus show_ADC_flag = RESET;
volatile uint32_t ADC_Sum = 0;
volatile FunctionalState HostMode = DISABLE, SendHostData = DISABLE;
volatile Boolean Host_DataRequest = FALSE, Busy = FALSE;
uint8_t err_I2C_flag = 0;
uint32_t done_poll_limit = 0;  // no self-test here: a frame may end a capture's wait
// sweep_coff and sweep_text are the firmware's own, copied out of its source
// when the target is configured (time_base_table.cpp in the build folder).
uint16_t rightLimit = 399;
uint8_t shift = 5;
// The menus and buttons the PC session puts back as they were.
// Four buttons each (0-3), the first the start button, so that the session's
// highlights can land anywhere a menu has buttons and beyond.
Menu_Struct_TypeDef gInterfaceMenu{{}, DISABLE, 0, 0, 3}, TrigMenu{{}, DISABLE, 0, 0, 3},
    DigitTrigMenu{{}, DISABLE, 0, 0, 3}, QuickMenu{{}, DISABLE, 0, 0, 3},
    ChannelA_Menu{{}, DISABLE, 0, 0, 3}, ChannelB_Menu{{}, DISABLE, 0, 0, 3},
    MeasMenu{{}, DISABLE, 0, 0, 3};
Menu_Struct_TypeDef* pMenu = &gInterfaceMenu;
btnINFO btnVDIV_A{}, btnVDIV_B{};
btnINFO* btn = &btnVDIV_A;
uint8_t tmp_MenuIndex = 0;
Clip_Obj_TypeDef ClipObjects[kNumClipObjects] = {};
TriggShowInfo_TypeDef TriggShowInfo = {};
volatile COLOR_Mn_TypeDef ColorMn = {};
const FONT_INFO arialUnicodeMS_16ptFontInfo = {};
const FONT_INFO timesNewRoman12ptFontInfo = {};

// What the decoder applies, checked.
// A command's handler hands on what the frame asked for (its code in
// IN_HostData[0], its data from [2]); leaving PC mode hands on the records.
bool command_is(uint8_t code) { return IN_HostData[0] == code; }
// Data starts after the command code and the length byte. In a coupling or V/div frame, i is the
// channel: channel 1 is compared with IN_HostData[3].
uint8_t frame_data(int i) { return IN_HostData[2 + i]; }

void Set_Input(uint8_t Channel, uint8_t INDX) {
  expect(Channel <= 1 && INDX <= 2, "Set_Input out of range");
  // The caller has to store the new coupling in the channel's record before it calls this, or the
  // check fails even when the frame's value is right.
  expect(INDX == (Channel == 0 ? gChannel_A : gChannel_B).INDX,
         "Set_Input with a coupling its channel's record does not hold");
  if (command_is(hw::host::kCoupling))
    expect(INDX == frame_data(Channel), "Set_Input with another coupling");
  apply();
}
char* Change_AnalogDivider(uint8_t channel, uint8_t divider_index) {
  expect(channel <= 1 && divider_index <= 11, "Change_AnalogDivider out of range");
  expect(divider_index == (channel == 0 ? INFO_A : INFO_B).Div,
         "Change_AnalogDivider with a row its channel's record does not hold");
  if (command_is(hw::host::kVdiv))
    expect(divider_index == frame_data(channel), "Change_AnalogDivider with another row");
  apply();
  // Static because the pointer is handed to the caller and must outlive the call; the text is the
  // same for every row.
  static char text[] = "1V/Div";
  return text;
}
void EPM570_Sync(uint8_t ON_OFF) {
  expect(ON_OFF <= 1, "EPM570_Sync out of range");
  if (command_is(hw::host::kSync))
    expect(ON_OFF == (frame_data(0) != 0), "EPM570_Sync against the frame");
  // The frame's first data byte counts as a flag here: a source of 3 must arrive as ON_OFF 1, not
  // 3.
  pnt_gOSC_MODE->oscPreHistory = ON_OFF;
  apply();
}
// Takes no arguments, so source and mode are judged from the shared record, which must be filled
// in before the call.
void Set_Trigger(void) {
  expect(pnt_gOSC_MODE->oscSYNC_Sourse <= 3 && pnt_gOSC_MODE->oscSyncMode <= 3,
         "Set_Trigger with a trigger out of range");
  if (command_is(hw::host::kSync))
    expect(pnt_gOSC_MODE->oscSYNC_Sourse == frame_data(0), "Set_Trigger on another source");
  if (command_is(hw::host::kTriggerMode))
    expect(pnt_gOSC_MODE->oscSyncMode == frame_data(0), "Set_Trigger in another mode");
  apply();
}
// A point lasts D + 1 converter clocks of 10 ns and a division is 25 columns,
// so D + 1 = the label's time / 250 ns: on the time-base command for the row
// its index byte names, on leaving PC mode for the row the session had.
void Set_Decimation(uint32_t value) {
  // Widened to 64 bits before adding 1: in 32 bits 0xFFFFFFFF would wrap to 0 and match any label
  // whose quotient is 0. A label of 10 us gives 10000 / 250 = 40, so only the value 39 fits.
  const auto fits = [value](int row) {
    return uint64_t{value} + 1 == rest::label_ns(sweep_text[row]) / 250;
  };
  if (IN_HostData[0] == hw::host::kTimeBase) {
    expect(IN_HostData[2] <= 20 && fits(IN_HostData[2]),
           "Set_Decimation with a decimation that does not give the row's time per division");
  } else {
    // With any other command in the buffer there is no index byte to compare with, so a value that
    // fits some row from 0 to 20 passes.
    bool known = false;
    for (int row = 0; row <= 20; ++row) known = known || fits(row);
    expect(known, "Set_Decimation with a decimation of no row's time per division");
  }
  apply();
}
void Set_numPoints(uint32_t NumPoints) {
  expect(NumPoints >= 1 && NumPoints <= HOST_SAMPLE_MEMORY, "Set_numPoints out of range");
  apply();
}

// The mode switches' screens, sounds and self-test: nothing to check here.
void Beep_Start(void) {}
void Beep_Stop(void) {}
void External_Peripheral_Init(void) {}
void LoadPreference(void) {}
void Draw_Interface(void) {}
void LCD_SetFont(const FONT_INFO*) {}
void LCD_SetTextColor(uint16_t) {}
void LCD_SetBackColor(uint16_t) {}
void LCD_FillScreen(uint16_t) {}
void LCD_ClearArea(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t) {}
uint16_t LCD_GetBackColor(void) { return 0; }
const FONT_INFO* font = nullptr;
// Returns the start position unchanged, as if the text had no width.
uint16_t LCD_PutStrig(uint16_t XPos, uint16_t, uint8_t, const char*) { return XPos; }
void LCD_DrawGrid(GridType*, DrawState) {}
void SRAM_Read_State(FunctionalState) {}
void setActiveButton(btnINFO* selectBtn) { btn = selectBtn; }
void saveActiveButton(btnINFO*) {}
void SetActiveMenu(Menu_Struct_TypeDef* NewActiveMenu) { pMenu = NewActiveMenu; }
void Draw_Menu(Menu_Struct_TypeDef*) {}
void LCD_DrawButton(btnINFO*, uint8_t) {}
void Draw_Trigg_Info(FunctionalState) {}
void Init_Meas_Values(void) {}
bool meas_kept = false;
uint8_t Auto_Meas_Kept(void) { return meas_kept ? 1 : 0; }
ErrorStatus Clear_ClipObject(uint8_t) { return SUCCESS; }
void Set_EPM570_RS(FlagStatus) {}

// Reached only by the other interrupt handlers, which this target never calls.
void Auto_Save_an_Exit(void) { expect(false, "Auto_Save_an_Exit reached"); }
void Error_message(const char*) { expect(false, "Error_message reached"); }
void eeprom_Read(uint8_t*, uint16_t, uint8_t) { expect(false, "eeprom_Read reached"); }
uint8_t EPM570_Read_Keys(void) { return 0x1F; }
uint8_t Get_EPM570_Register_Operate_Status(void) { return 0; }
void delay_ms(uint16_t) {}
void Cancel_Capture_Ahead(void) {}

namespace rest {

// Turns a label into nanoseconds: strtod takes the number, spaces are skipped, and the next letter
// picks the unit, with seconds as the fallback. "50 us" gives 50 * 1000 = 50000.
uint64_t label_ns(const char* label) {
  char* end = nullptr;
  const double number = std::strtod(label, &end);
  while (*end == ' ') ++end;
  const double unit = end[0] == 'n' ? 1 : end[0] == 'u' ? 1e3 : end[0] == 'm' ? 1e6 : 1e9;
  expect(number > 0 && (end[0] == 'S' || end[1] == 's'), "a time-base label the check cannot read");
  // Adding 0.5 rounds to the nearest, so a product that lands just under a whole number does not
  // lose a nanosecond.
  return static_cast<uint64_t>(number * unit + 0.5);
}

// Eight entries because set_screen picks one with three bits; the repeated last entry keeps index
// 7 valid.
Menu_Struct_TypeDef* const kMenus[8] = {&gInterfaceMenu, &TrigMenu,      &DigitTrigMenu,
                                        &QuickMenu,      &ChannelA_Menu, &ChannelB_Menu,
                                        &MeasMenu,       &gInterfaceMenu};

// Inputs share one process and these globals, so whatever is not put back here carries over into
// the next input.
void reset(bool pc_mode, bool decimation) {
  // Every menu's buttons on one harmless button.
  for (Menu_Struct_TypeDef* m : {&gInterfaceMenu, &TrigMenu, &DigitTrigMenu, &QuickMenu,
                                 &ChannelA_Menu, &ChannelB_Menu, &MeasMenu})
    for (btnINFO*& b : m->Buttons) b = &btnVDIV_A;
  pMenu = &gInterfaceMenu;
  btn = &btnVDIV_A;
  HostMode = pc_mode ? ENABLE : DISABLE;
  SendHostData = DISABLE;
  Busy = FALSE;
  Host_DataRequest = FALSE;
  // Must agree with the BuffDataLen bytes below, since the harness can raise a data request
  // without sending a frame for it. There 0x001900 is 6400, and 6400 >> 6 is 100.
  Host_DataRequestSize = 100;
  BuffDataLen[0] = 0;
  BuffDataLen[1] = 0x19;  // 100 samples, << 6
  BuffDataLen[2] = 0;
  BuffDataLen[3] = 0;
  wrSRAM = 0;
  gOSC_MODE = {};
  gOSC_MODE.oscSweep = decimation ? 3 : 0;
  gOSC_MODE.oscNumPoints = 388;
  gChannel_A = {0, 1, 1};
  gChannel_B = {1, 1, 1};
  INFO_A.Div = INFO_B.Div = 0;
  pINFO = &INFO_A;
  TriggShowInfo = {};
  for (Clip_Obj_TypeDef& c : ClipObjects) c = {};
  for (Menu_Struct_TypeDef* m : kMenus) m->Indx = 0;
  meas_kept = false;
  applied = 0;
}

// Call after reset, which clears the same fields. Some bits drive several things at once: bit 5
// sets the trigger menu's index, meas_kept and the selected channel.
void set_screen(uint8_t s) {
  pMenu = kMenus[s & 7];
  pMenu->Indx = static_cast<uint8_t>((s >> 6) * 2);  // 0, 2, 4 (past the last), 6
  // This and the next line run after the write through pMenu, so they decide the index when pMenu
  // is one of these two menus. With s = 0xC0 the interface menu gets 6, then 1.
  gInterfaceMenu.Indx = static_cast<uint8_t>((s >> 6) & 1);
  TrigMenu.Indx = static_cast<uint8_t>((s >> 5) & 1);
  TriggShowInfo.Status = (s & 0x08) ? ENABLE : DISABLE;
  gOSC_MODE.autoMeasurments = (s & 0x10) ? 1 : 0;
  meas_kept = (s & 0x20) != 0;
  pINFO = (s & 0x20) ? &INFO_B : &INFO_A;
  if (s & 0x10) ClipObjects[1] = {10, 20, 30, 40, 2, ENABLE, nullptr};
}

// Filled by position, so the order must follow the fields of Settings. Menus and highlights are
// not included, so a session may leave them changed without failing the comparison.
Settings settings() {
  return {INFO_A.Div,        INFO_B.Div,       gChannel_A.INDX,     gChannel_B.INDX,
          gChannel_A.EN,     gChannel_B.EN,    gOSC_MODE.oscSweep,  gOSC_MODE.oscNumPoints,
          gOSC_MODE.oscSync, gOSC_MODE.oscSyncMode, gOSC_MODE.oscSYNC_Sourse, pINFO};
}

// Looks at the stored records themselves, which catches a bad value that was written without a
// setter being called.
void check_settings() {
  expect(gChannel_A.INDX <= 2 && gChannel_B.INDX <= 2, "a coupling out of range");
  expect(INFO_A.Div <= 11 && INFO_B.Div <= 11, "a V/div index out of range");
  expect(gOSC_MODE.oscSYNC_Sourse <= 3 && gOSC_MODE.oscSyncMode <= 3, "a trigger out of range");
  expect(pINFO == &INFO_A || pINFO == &INFO_B, "pINFO on neither channel");
  expect(Host_DataRequestSize <= HOST_SAMPLE_MEMORY, "a data request beyond the sample memory");
}

// Reads and clears in one step: the harness calls it before a frame to drop older counts and again
// afterwards to get that frame's own.
unsigned take_applied() {
  const unsigned n = applied;
  applied = 0;
  return n;
}

}  // namespace rest
