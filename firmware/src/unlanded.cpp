// Empty stand-ins for functions whose modules have not landed yet, so the
// image links. Whoever lands the real function deletes its line here.
#include "Measurments.h"
#include "Settings.h"
#include "User_Interface.h"
#include "Host.h"
#include "stm32f10x_it.h"
#include "init.h"
#include "Processing_and_output.h"

void Switch_To_AutoMode(void) {}                            // Host (start-up)
void Save_pref(void) {}                                     // Settings
void Perform_Erase_EEPROM(void) {}                          // Settings
volatile uint16_t beep_cnt = 1;                             // stm32f10x_it
void Global_Init(void) {}                                   // init
uint8_t WindowPosition = 1;                                 // Processing_and_output
void Recive_Host_Data(void) {}                              // Host
void Transmit_DataBuf_To_Host(void) {}                      // Host
