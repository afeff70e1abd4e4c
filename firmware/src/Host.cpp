#include "Host.h"

#include "Settings.h"
#include "init.h"

#include <initializer_list>

#include "Analog.h"
#include "Clip.h"
#include "EPM570.h"
#include "Font.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "User_Interface.h"
#include "Trig_Menu.h"
#include "gInterface_MENU.h"
#include "hx8352.h"
#include "main.h"
#include "stm32f10x_it.h"

uint8_t IN_HostData[300] = {};
volatile uint16_t HostRx_NumBytes = 0;
ErrorStatus HostDataCorrect = ERROR;
uint32_t Host_DataRequestSize = 0;
uint8_t BuffDataLen[4] = {};
uint8_t OUT_HostData[30] = {};
uint8_t ErrorCode = 0;
const uint8_t HostModeRequest[4] = {hw::host::kHostMode, hw::host::kModeSwitchLength,
                                    hw::host::kGuard0, hw::host::kGuard1};
const uint8_t ExitHostModeRequest[4] = {hw::host::kExitHostMode, hw::host::kModeSwitchLength,
                                        hw::host::kGuard0, hw::host::kGuard1};

namespace {

constexpr uint8_t kErrorReply = hw::host::kErrorReply;
constexpr uint8_t kCrcFailed = hw::host::kCrcFailed, kRefused = hw::host::kRefused,
                  kBusy = hw::host::kBusy;

void send_byte(uint8_t byte) {
  while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(USART1, byte);
}

void send_error(uint8_t code) {
  HostDataCorrect = ERROR;
  ErrorCode = code;
  Transmit_To_Host(&ErrorCode, 1);
}

// Data bytes each command reads; a shorter frame would act on its own CRC.
uint8_t data_needed(uint8_t command) {
  switch (command) {
    case hw::host::kSync:
    case hw::host::kTriggerMode:
    case hw::host::kTimeBase:
    case hw::host::kStop:
      return 1;
    case hw::host::kCoupling:
    case hw::host::kVdiv:
    case hw::host::kExitHostMode:
      return 2;
    case hw::host::kDataRequest:
      return 4;
    default:
      return 0;
  }
}

bool stop(const uint8_t* d) {
  if (d[0] != 0) return false;
  Host_DataRequest = FALSE;
  Busy = FALSE;
  wrSRAM = 0;
  return true;
}

bool accept(uint8_t command, const uint8_t* d) {
  switch (command) {
    case hw::host::kCoupling:
      if (d[0] > 3 || d[1] > 3) return false;
      if (d[0] <= 2) {
        gChannel_A.INDX = d[0];
        Set_Input(0, d[0]);
      }
      if (d[1] <= 2) {
        gChannel_B.INDX = d[1];
        Set_Input(1, d[1]);
      }
      return true;
    case hw::host::kSync:
      if (d[0] > 3) return false;
      if (d[0] == 0) {
        pnt_gOSC_MODE->oscSync = 0;
        EPM570_Sync(0);
      } else {
        EPM570_Sync(1);
        pnt_gOSC_MODE->oscSYNC_Sourse = d[0];
        Set_Trigger();
      }
      return true;
    case hw::host::kTriggerMode:
      if (d[0] > 3) return false;
      pnt_gOSC_MODE->oscSyncMode = d[0];
      Set_Trigger();
      return true;
    case hw::host::kVdiv:
      if (d[0] > 12 || d[1] > 12) return false;
      // With the new row's own zero offset, as the keys set it.
      if (d[0] <= 11) {
        INFO_A.Div = d[0];
        TIM_SetCompare4(TIM3, INFO_A.Zero_PWM_values[d[0]]);
        Change_AnalogDivider(0, d[0]);
      }
      if (d[1] <= 11) {
        INFO_B.Div = d[1];
        TIM_SetCompare3(TIM3, INFO_B.Zero_PWM_values[d[1]]);
        Change_AnalogDivider(1, d[1]);
      }
      return true;
    case hw::host::kTimeBase:
      if (d[0] > 20) return false;
      pnt_gOSC_MODE->oscSweep = sweep_coff[d[0]] - 1;
      Set_Decimation(pnt_gOSC_MODE->oscSweep);
      return true;
    case hw::host::kDataRequest: {
      const uint32_t size =
          ((uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | d[2]) >> hw::host::kSizeShift;
      // Passing over the second pair of each point reads two entries a sample;
      // beyond the memory the read-out would wrap into older samples.
      const bool pass_over = InterpolationMODE != 2 && pnt_gOSC_MODE->oscSweep != 0;
      const uint32_t most = pass_over ? HOST_SAMPLE_MEMORY / 2 : HOST_SAMPLE_MEMORY;
      if (size == 0 || d[3] > 1 || size > most) {
        Host_DataRequestSize = 0;
        Host_DataRequest = FALSE;
        return false;
      }
      Host_DataRequestSize = size;
      for (int i = 0; i < 4; ++i) BuffDataLen[i] = d[i];
      pINFO = d[3] == 0 ? &INFO_A : &INFO_B;
      Set_numPoints(size);
      Host_DataRequest = TRUE;
      Busy = TRUE;
      return true;
    }
    case hw::host::kStop:
      return stop(d);
    default:
      return false;
  }
}

// Long enough for the command, short enough to echo, and taken.
bool acceptable(uint8_t command, uint8_t n, const uint8_t* d) {
  return n >= data_needed(command) && n <= sizeof OUT_HostData && accept(command, d);
}

// Refused, or echoed with the data bytes it carried (at most OUT_HostData).
void answer(uint8_t n, const uint8_t* d, bool accepted) {
  if (!accepted) {
    send_error(kRefused);
    return;
  }
  HostDataCorrect = SUCCESS;
  for (uint8_t i = 0; i < n; ++i) OUT_HostData[i] = d[i];
  Transmit_To_Host(OUT_HostData, n);
}

bool frame_intact(uint16_t length) {
  return CRC8_Buff(CRC8(HOST_START_BYTE, 0), IN_HostData, length) == 0;
}

void end_frame(uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) IN_HostData[i] = 0;
  SendHostData = DISABLE;
}

// What a PC session must leave as it found it: the settings its commands
// change and the screen's state, which the PC mode screen wipes. Leaving PC
// mode gives back a scope indistinguishable from one that never saw it.
struct Session {
  uint8_t div_a, div_b, indx_a, indx_b, en_a, en_b;
  uint16_t zero_a, zero_b;  // the offsets applied, which a V/div command changes
  uint32_t sweep, num_points;
  uint8_t sync, sync_mode, source;
  CH_INFO* info;
  Menu_Struct_TypeDef* menu;  // the active one
  uint8_t menu_indx, main_indx, trig_indx;
  bool panel, info_line;
  bool taken;  // by the switch into PC mode; PC mode entered otherwise has none
};
Session before{};

void remember_session() {
  volatile OscMode_Type_Def& m = *pnt_gOSC_MODE;
  before = {INFO_A.Div,
            INFO_B.Div,
            gChannel_A.INDX,
            gChannel_B.INDX,
            gChannel_A.EN,
            gChannel_B.EN,
            static_cast<uint16_t>(TIM3->CCR4),
            static_cast<uint16_t>(TIM3->CCR3),
            m.oscSweep,
            m.oscNumPoints,
            m.oscSync,
            m.oscSyncMode,
            m.oscSYNC_Sourse,
            pINFO,
            pMenu,
            pMenu->Indx,
            gInterfaceMenu.Indx,
            TrigMenu.Indx,
            m.autoMeasurments != 0,
            TriggShowInfo.Status == ENABLE,
            true};
  // The trigger menu closes the panel while it is open and opens it again
  // when it closes.
  if (pMenu == &TrigMenu || pMenu == &DigitTrigMenu) before.panel = Auto_Meas_Kept() != 0;
}

// The settings as they were, and the hardware and labels to match them
// (the self-test in between has set the CPLD up afresh). The table of zero
// offsets, which no command touches, stays as it is; the offsets applied go
// back to those the session found.
void restore_settings() {
  volatile OscMode_Type_Def& m = *pnt_gOSC_MODE;
  INFO_A.Div = before.div_a;
  INFO_B.Div = before.div_b;
  gChannel_A.INDX = before.indx_a;
  gChannel_B.INDX = before.indx_b;
  gChannel_A.EN = before.en_a;
  gChannel_B.EN = before.en_b;
  m.oscSweep = before.sweep;
  m.oscNumPoints = before.num_points;
  m.oscSync = before.sync;
  m.oscSyncMode = before.sync_mode;
  m.oscSYNC_Sourse = before.source;
  pINFO = before.info;
}

void apply_settings() {
  volatile OscMode_Type_Def& m = *pnt_gOSC_MODE;
  TIM_SetCompare4(TIM3, before.zero_a);
  TIM_SetCompare3(TIM3, before.zero_b);
  btnVDIV_A.Text = Change_AnalogDivider(0, INFO_A.Div);
  btnVDIV_B.Text = Change_AnalogDivider(1, INFO_B.Div);
  if (gChannel_A.INDX != 0) Set_Input(0, gChannel_A.INDX);
  if (gChannel_B.INDX != 0) Set_Input(1, gChannel_B.INDX);
  Set_Decimation(m.oscSweep);
  EPM570_Sync(m.oscSync != 0 ? 1 : 0);
  Set_Trigger();
  Set_numPoints(m.oscNumPoints);
}

// The screen of a scope just started: main menu, no sub-menu, no clip
// object, the whole trace area, no panel, no information line.
void reset_screen_state() {
  for (const Clip_Obj_TypeDef& c : ClipObjects)
    if (c.State == ENABLE) Clear_ClipObject(c.NumInd);
  ColorMn.Draw = CLEAR;
  pnt_gOSC_MODE->autoMeasurments = 0;
  TriggShowInfo.Status = DISABLE;
  rightLimit = 399;
  activeAreaGrid.CenterX = static_cast<uint16_t>((leftLimit + 1 + rightLimit) / 2);
  activeAreaGrid.Width = static_cast<uint16_t>(rightLimit - leftLimit);
  shift = static_cast<uint8_t>(activeAreaGrid.CenterX % 25);
  for (Menu_Struct_TypeDef* menu :
       {&TrigMenu, &DigitTrigMenu, &QuickMenu, &ChannelA_Menu, &ChannelB_Menu, &MeasMenu})
    menu->Indx = menu->StartButton;
}

void highlight(Menu_Struct_TypeDef& menu, uint8_t indx) {
  if (indx > menu.MaxButton) return;
  menu.Indx = indx;
  tmp_MenuIndex = indx;
  LCD_DrawButton(btn, 0);
  setActiveButton(menu.Buttons[indx]);
  LCD_DrawButton(btn, 1);
}

void open(Menu_Struct_TypeDef& menu, uint8_t indx) {
  SetActiveMenu(&menu);
  Draw_Menu(&menu);
  highlight(menu, indx);
}

// On the fresh main screen: the information line, the panel, the menu that
// was open with its highlight where it was.
void reopen_screen_state() {
  highlight(gInterfaceMenu, before.main_indx);
  if (before.info_line) {
    TriggShowInfo.Status = ENABLE;
    Draw_Trigg_Info(ENABLE);
  }
  if (before.panel) {
    pnt_gOSC_MODE->autoMeasurments = 1;
    Init_Meas_Values();
    Draw_Menu(&MeasMenu);
  }
  Menu_Struct_TypeDef* const m = before.menu;
  if (m == nullptr || m == &gInterfaceMenu) return;
  if (m == &MeasMenu) {
    if (!before.panel) return;
    saveActiveButton(btn);
    LCD_DrawButton(btn, 0);
    SetActiveMenu(&MeasMenu);
    setActiveButton(MeasMenu.Buttons[MeasMenu.StartButton]);
    LCD_DrawButton(btn, 1);
    highlight(MeasMenu, before.menu_indx);
    return;
  }
  if (m == &DigitTrigMenu) open(TrigMenu, before.trig_indx);
  open(*m, before.menu_indx);
}

}  // namespace

uint8_t CRC8(uint8_t Byte, uint8_t crc) {
  for (int bit = 7; bit >= 0; --bit) {
    const bool out = (crc & 0x80u) != 0;
    crc = static_cast<uint8_t>((crc << 1) | ((Byte >> bit) & 1u));
    if (out) crc ^= hw::host::kCrcPolynomial;
  }
  return crc;
}

uint8_t CRC8_Buff(uint8_t startCRC, uint8_t* pBuff, uint16_t NumBytes) {
  uint8_t crc = startCRC;
  for (uint16_t i = 0; i < NumBytes; ++i) crc = CRC8(pBuff[i], crc);
  return crc;
}

void Transmit_To_Host(uint8_t* pData, uint8_t DataLen) {
  const uint8_t code = HostDataCorrect == SUCCESS
                           ? static_cast<uint8_t>(IN_HostData[0] + hw::host::kReplyOffset)
                           : kErrorReply;
  uint8_t crc = 0;
  for (const uint8_t b : {HOST_START_BYTE, code, DataLen}) {
    send_byte(b);
    crc = CRC8(b, crc);
  }
  for (uint8_t i = 0; i < DataLen; ++i) {
    send_byte(pData[i]);
    crc = CRC8(pData[i], crc);
  }
  send_byte(CRC8(0, crc));
}

void Decoding_Command(void) {
  const uint8_t command = IN_HostData[0];
  const uint8_t n = IN_HostData[1];
  const uint8_t* const d = &IN_HostData[2];
  // The front end kept on for the next data request settles again after any
  // other command: it may switch the inputs, or leave PC mode.
  if (command != hw::host::kDataRequest) Cancel_Capture_Ahead();
  if (command == hw::host::kExitHostMode) {
    bool exit = true;
    for (int i = 0; i < 4; ++i) exit = exit && IN_HostData[i] == ExitHostModeRequest[i];
    if (exit) {
      HostDataCorrect = SUCCESS;
      Switch_To_AutoMode();
    } else {
      send_error(kRefused);
    }
    return;
  }
  answer(n, d, acceptable(command, n, d));
}

void Recive_Host_Data(void) {
  // N + 3 bytes: command, N, the data and the CRC; at most 258.
  const uint16_t length = static_cast<uint16_t>(HostRx_NumBytes + 2);
  if (frame_intact(length)) {
    HostDataCorrect = SUCCESS;
    if (HostMode != ENABLE) {
      bool request = true;
      for (int i = 0; i < 4; ++i) request = request && IN_HostData[i] == HostModeRequest[i];
      if (request) Switch_To_HostMode();
    } else if (Busy == TRUE && IN_HostData[0] != hw::host::kStop) {
      send_error(kBusy);
    } else {
      Decoding_Command();
    }
  } else if (HostMode == ENABLE) {
    send_error(kCrcFailed);
  }
  end_frame(length);
}

void Recive_Host_Data_While_Busy(void) {
  if (HostMode != ENABLE) return;  // the main loop's to take
  const uint16_t length = static_cast<uint16_t>(HostRx_NumBytes + 2);
  if (!frame_intact(length)) {
    send_error(kCrcFailed);
  } else if (IN_HostData[0] != hw::host::kStop) {
    HostDataCorrect = SUCCESS;
    send_error(kBusy);
  } else {
    HostDataCorrect = SUCCESS;
    const uint8_t n = IN_HostData[1];
    answer(n, &IN_HostData[2], acceptable(hw::host::kStop, n, &IN_HostData[2]));
  }
  end_frame(length);
}

void Transmit_DataBuf_To_Host(void) {
  uint8_t crc = 0;
  const uint8_t header[3] = {HOST_START_BYTE, hw::host::kDataFrame, hw::host::kDataFrameLength};
  for (const uint8_t b : header) {
    send_byte(b);
    crc = CRC8(b, crc);
  }
  for (const uint8_t b : BuffDataLen) {
    send_byte(b);
    crc = CRC8(b, crc);
  }
  const FlagStatus own = BuffDataLen[3] == 0 ? SET : RESET;  // RS level of the channel's byte
  const FlagStatus other = own == SET ? RESET : SET;
  const bool pass_over = InterpolationMODE != 2 && pnt_gOSC_MODE->oscSweep != 0;
  // The capture lets the key scan in again; its key read would step the
  // memory under the read-out. PC mode keeps it off.
  NVIC_DisableIRQ(TIM2_IRQn);
  SRAM_Read_State(ENABLE);
  for (uint32_t i = 0; i < Host_DataRequestSize; ++i) {
    // A long frame is seconds on the line; the switch-off does not wait for it.
    if ((i & 0x3FFu) == 0) {
      Power_Key_Poll();
      if (Power_Off_Requested()) break;
    }
    Set_EPM570_RS(own);
    const uint8_t sample = static_cast<uint8_t>(~(GPIOB->IDR >> 8));
    // Every rising edge of RS steps to the next older entry; channel A's byte
    // is read with RS high, so its skip must dip low first to make an edge.
    if (pass_over) {
      Set_EPM570_RS(other);
      Set_EPM570_RS(own);
    }
    Set_EPM570_RS(other);
    send_byte(sample);
    crc = CRC8(sample, crc);
  }
  SRAM_Read_State(DISABLE);
  // Back for the power key.
  NVIC_EnableIRQ(TIM2_IRQn);
  send_byte(CRC8(0, crc));
}

namespace {
bool pc_screen_up = false;
}  // namespace

bool PC_Mode_Screen_Up(void) { return pc_screen_up; }

void Draw_PC_Mode_Screen(void) {
  pc_screen_up = true;
  LCD_FillScreen(0x0000);
  LCD_SetBackColor(0x0000);
  LCD_SetFont(&arialUnicodeMS_16ptFontInfo);
  LCD_SetTextColor(0x0679);
  LCD_PutStrig(155, 200, 0, "PC MODE");
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_SetTextColor(0x8C71);
  LCD_PutStrig(5, 170, 0, "Communicated with Zelvik 3 Software");
  LCD_PutStrig(5, 10, 0, "Keys off: leave PC mode from the PC program");
}

void Switch_To_HostMode(void) {
  remember_session();
  Beep_Start();
  Draw_PC_Mode_Screen();
  Beep_Start();
  HostDataCorrect = SUCCESS;
  OUT_HostData[0] = HostModeRequest[2];
  OUT_HostData[1] = HostModeRequest[3];
  Transmit_To_Host(OUT_HostData, 2);
  HostMode = ENABLE;
  // The key scan reads only the power key in PC mode.
  NVIC_EnableIRQ(TIM2_IRQn);
}

// The start-up after Global_Init, and the return from PC mode.
void Switch_To_AutoMode(void) {
  const bool from_pc = HostMode == ENABLE && before.taken;
  if (HostMode != ENABLE) Power_Off_Saves(false);
  pc_screen_up = false;
  // The first capture of the self-test lets the key scan in again.
  NVIC_DisableIRQ(TIM2_IRQn);
  Beep_Start();
  External_Peripheral_Init();
  Serve_Interrupt_Requests();
  if (from_pc) {
    // The live settings the user had, whatever the EEPROM holds: loading the
    // record here would put unsaved changes back to the stored ones.
    restore_settings();
    before.taken = false;
    __enable_irq();
    apply_settings();
    reset_screen_state();
  } else {
    LoadPreference();
  }
  // A switch-off asked for during the load saves nothing: the settings may
  // be only partly loaded, and the user changed none of them.
  if (!Power_Off_Requested()) Power_Off_Saves(true);
  Serve_Interrupt_Requests();
  Draw_Interface();
  Serve_Interrupt_Requests();
  if (from_pc) reopen_screen_state();
  NVIC_EnableIRQ(ADC1_2_IRQn);
  GPIOC->BRR = GPIO_Pin_13;
  HostMode = DISABLE;
}
