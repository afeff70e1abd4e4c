// Menu framework, main screen, cursors and indicators.
#pragma once
#include <cstdint>

#include "main.h"
#include "GUI_elements.h"

// Key codes as the key scan leaves them in ButtonsBits: a pressed key reads 0.
constexpr uint8_t KEY_NONE = 31;
constexpr uint8_t KEY_OK = 15;
constexpr uint8_t KEY_UP = 23;
constexpr uint8_t KEY_DOWN = 27;
constexpr uint8_t KEY_RIGHT = 29;
constexpr uint8_t KEY_LEFT = 30;

struct Menu_Struct_TypeDef {
  const uint16_t Coord[4];  // x0, y0, x1, y1 of the window
  const FunctionalState Clip;
  const uint8_t ClipObjIndx;
  const uint8_t StartButton;
  const uint8_t MaxButton;
  uint8_t Indx;
  uint8_t ChangeIndButton_UP;
  uint8_t ChangeIndButton_DOWN;
  btnINFO* Buttons[16];
  void (*MenuCallBack)(DrawState NewDrawState);
};

extern Menu_Struct_TypeDef gInterfaceMenu, TrigMenu, DigitTrigMenu, QuickMenu, ChannelA_Menu,
    ChannelB_Menu, MeasMenu;
extern Menu_Struct_TypeDef* pMenu;
extern btnINFO* btn;
extern btnINFO* saved_btn;
extern uint8_t tmp_MenuIndex;

void setActiveButton(btnINFO* selectBtn);
void saveActiveButton(btnINFO* selectBtn);
void SetActiveMenu(Menu_Struct_TypeDef* NewActiveMenu);
void Draw_Menu(Menu_Struct_TypeDef* Menu);
void Clear_Menu(Menu_Struct_TypeDef* Menu);
void Change_Menu_Indx(void);
void Draw_Interface(void);
void Draw_Logo(void);
void Beep_Start(void);
void Beep_Stop(void);
void Save_ReDraw_Auto_Meas(uint8_t State);
// Whether the panel was open when the trigger menu closed it for its time.
uint8_t Auto_Meas_Kept(void);

// Cursors and indicators.
struct COLOR_Mn_TypeDef {
  uint16_t X;
  uint16_t Y;
  uint8_t Leight;
  uint8_t Height;
  uint8_t ColorCoeff;
  DrawState Draw;
};

// The picker strip's clip object; the menus, the info strip and the
// correction panel use 1, 2, 3, 4, 6 and 7.
constexpr uint8_t COLOR_Mn_ClipObjIndx = 5;

extern FlagStatus TrigTimeoutState;
extern volatile COLOR_Mn_TypeDef ColorMn;
extern const uint16_t* p256ColorMassive;

void Draw_Cursor_CH(uint16_t color);
void Draw_CH_Cursors(void);
void Draw_Cursor_Meas_Line(uint16_t cursor, uint8_t draw);
void DrawTrig_PosX(DrawState NewDrawState);
void Draw_Cursor_Trig_Line(uint8_t draw);
void Draw_Cursor_Trig(uint8_t draw);
void UpdateAllCursors(void);
void Change_horizontal_size(uint16_t NEW_rightLimit);
void Draw_Batt(uint8_t charge_level, uint8_t upd);
void ShowFPS(uint8_t FPS_counter);
void IndicateTrigTimeout(FlagStatus new_state);
void Draw_btnTIME_SCALE(uint8_t active);
void LCD_Draw_SIN(uint16_t X0, uint16_t Y0, uint16_t X1, uint16_t Y1, float periods,
                  uint16_t Color);
void Init_COLOR_Mn(uint16_t X, uint16_t Y, uint8_t Leight, uint8_t Height,
                   const uint16_t* ColorMassive);
void Clear_COLOR_Mn(void);
DrawState Get_State_COLOR_Mn(void);
void Change_COLOR_Mn_Position(uint16_t Position, uint16_t* OutColor);
