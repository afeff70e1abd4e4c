// Empty stand-ins for functions whose modules have not landed yet, so the
// image links. Whoever lands the real function deletes its line here.
#include "Measurments.h"
#include "Settings.h"
#include "User_Interface.h"

void IndicateTrigTimeout(FlagStatus) {}   // User_Interface
Menu_Struct_TypeDef gInterfaceMenu{}, TrigMenu{}, DigitTrigMenu{};  // User_Interface
btnINFO* btn = nullptr;                                            // User_Interface
uint8_t tmp_MenuIndex = 0;                                         // User_Interface
void setActiveButton(btnINFO*) {}                                  // User_Interface
void saveActiveButton(btnINFO*) {}                                 // User_Interface
void SetActiveMenu(Menu_Struct_TypeDef*) {}                        // User_Interface
void Draw_Menu(Menu_Struct_TypeDef*) {}                            // User_Interface
void Clear_Menu(Menu_Struct_TypeDef*) {}                           // User_Interface
void Change_Menu_Indx(void) {}                                     // User_Interface
void Save_ReDraw_Auto_Meas(uint8_t) {}                             // User_Interface
void Draw_CH_Cursors(void) {}                                      // User_Interface
void DrawTrig_PosX(DrawState) {}                                   // User_Interface
void Draw_Cursor_Trig_Line(uint8_t) {}                             // User_Interface
void Draw_Cursor_Trig(uint8_t) {}                                  // User_Interface
void (*pMNU)(void) = nullptr;                                      // main
const uint16_t* p256ColorMassive = nullptr;                        // User_Interface
void Draw_Cursor_CH(uint16_t) {}                                   // User_Interface
void Init_COLOR_Mn(uint16_t, uint16_t, uint8_t, uint8_t, const uint16_t*) {}  // User_Interface
void Clear_COLOR_Mn(void) {}                                       // User_Interface
DrawState Get_State_COLOR_Mn(void) { return CLEAR; }               // User_Interface
void Change_COLOR_Mn_Position(uint16_t, uint16_t*) {}              // User_Interface
void Save_pref(void) {}                                            // Settings
void Perform_Erase_EEPROM(void) {}                                 // Settings
