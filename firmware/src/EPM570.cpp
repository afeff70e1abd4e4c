#include "EPM570.h"

void EPM570_Signals_Init(void) {
  Set_EPM570_Port(GPIO_Mode_IPU);
  GPIO_InitTypeDef out = {GPIO_Pin_1, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOB, &out);
  out.GPIO_Pin = GPIO_Pin_6 | GPIO_Pin_7;
  GPIO_Init(GPIOC, &out);
  GPIO_InitTypeDef done = {GPIO_Pin_5, GPIO_Speed_50MHz, GPIO_Mode_IPU};
  GPIO_Init(GPIOC, &done);
}
