#include "Host.h"

#include "Settings.h"
#include "User_Interface.h"
#include "init.h"
#include "main.h"

// The start-up after Global_Init, and the return from PC mode.
void Switch_To_AutoMode(void) {
  // The first capture of the self-test lets the key scan in again.
  NVIC_DisableIRQ(TIM2_IRQn);
  Beep_Start();
  External_Peripheral_Init();
  LoadPreference();
  Draw_Interface();
  NVIC_EnableIRQ(ADC1_2_IRQn);
  GPIOC->BRR = GPIO_Pin_13;
  HostMode = DISABLE;
}
