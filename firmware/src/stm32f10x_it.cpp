#include "stm32f10x_it.h"

#include <initializer_list>

#include "EPM570.h"
#include "Font.h"
#include "GUI_elements.h"
#include "Host.h"
#include "Settings.h"
#include "User_Interface.h"
#include "eeprom_WR_RD.h"
#include "hx8352.h"
#include "main.h"
#include "systick.h"

uint16_t ON_OFF_counter = 0;
volatile uint16_t beep_cnt = 1;

namespace {

constexpr uint16_t kPowerKey = GPIO_Pin_14;  // GPIOC, high while held
constexpr uint16_t kLatch = GPIO_Pin_15;     // GPIOC
constexpr uint16_t kBeeper = GPIO_Pin_13;    // GPIOC
constexpr uint8_t kNoKey = 0x1F;
constexpr uint8_t kOkKey = 15;
constexpr uint16_t kNoticeColor = 0x87F0;

// Set when a bus error arrived in the middle of a CPLD register access: the
// handler reads the keys through the same bus, which would change the
// register the interrupted access had latched. The key scan lets the error
// in again once no access is under way.
bool i2c_error_deferred = false;

bool power_key_held() { return (GPIOC->IDR & kPowerKey) != 0; }

void notice(const char* text) {
  LCD_SetTextColor(kNoticeColor);
  LCD_PutStrig(static_cast<uint16_t>(leftLimit + 5), static_cast<uint16_t>(upperLimit - 24), 0,
               text);
}

// Runs inside the key scan; the interrupted code never resumes.
void power_off() {
  Auto_Save_an_Exit();
  Beep_Start();
  notice("Please  release  button");
  while (power_key_held()) {
  }
  GPIOC->BRR = kLatch;
}

void scan_keys() {
  static uint8_t prvsButtonPush = 0;
  static uint8_t retentionCnt = 0;
  // The main loop may be half-way through a register access of its own.
  if (Get_EPM570_Register_Operate_Status() == 0) ButtonsBits = EPM570_Read_Keys();
  if (ButtonsBits != kNoKey) {
    if (prvsButtonPush == 0) {
      ButtonPush = 1;
      prvsButtonPush = 1;
    } else {
      // An event on the first tick, none on the next four, then every tick.
      if (retentionCnt++ <= 3) return;
      ButtonPush = 1;
    }
    // A capture waiting for its trigger gives way to the key at once.
    if (wrSRAM != 2) wrSRAM = 0;
  } else if (prvsButtonPush == 1) {
    ButtonPush = 0;
    prvsButtonPush = 0;
    retentionCnt = 0;
    speed_up_cnt = 0;
  }
}

}  // namespace

void NMI_Handler(void) {}
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}
// SysTick runs without its interrupt; the delays poll it.
void SysTick_Handler(void) {}

void MemManage_Handler(void) {
  for (;;) {
  }
}
void BusFault_Handler(void) {
  for (;;) {
  }
}
void UsageFault_Handler(void) {
  for (;;) {
  }
}

void HardFault_Handler(void) {
  notice("HardFault!");
  delay_ms(1000);
  GPIOC->BRR = kLatch;
  for (;;) {
  }
}

// Key scan, about every 139 ms.
void TIM2_IRQHandler(void) {
  TIM2->SR = ~TIM_SR_UIF & 0xFFFFu;
  if (power_key_held()) {
    // The seventh consecutive tick, about 0.97 s.
    if (ON_OFF_counter++ > 5) power_off();
  } else {
    ON_OFF_counter = 0;
  }
  scan_keys();
  if (i2c_error_deferred && Get_EPM570_Register_Operate_Status() == 0) {
    i2c_error_deferred = false;
    NVIC_EnableIRQ(I2C1_ER_IRQn);
  }
}

// Beeper: 25 toggles of PC13, about 450 Hz for 28 ms, ending low.
void TIM4_IRQHandler(void) {
  if (TIM_GetITStatus(TIM4, TIM_IT_Update) != RESET) TIM_ClearITPendingBit(TIM4, TIM_IT_Update);
  if (GPIO_ReadOutputDataBit(GPIOC, kBeeper) != 0)
    GPIOC->BRR = kBeeper;
  else
    GPIOC->BSRR = kBeeper;
  const uint16_t tick = beep_cnt;
  beep_cnt = static_cast<uint16_t>(tick + 1);
  if (tick >= 25) {
    GPIOC->BRR = kBeeper;
    Beep_Stop();
    beep_cnt = 1;
  }
}

// Battery converter, once a TIM1 period: five conversions are summed, the
// sixth interrupt averages them for the main loop, which clears the flag.
void ADC1_2_IRQHandler(void) {
  static uint8_t i = 0;
  ADC_ClearITPendingBit(ADC1, ADC_IT_EOC);
  show_FPS_flag = 1;
  if (i <= 4) {
    if (show_ADC_flag != SET) {
      ++i;
      ADC_Sum = ADC_Sum + (ADC1->DR & 0x0FFFu);
    }
  } else if (show_ADC_flag != SET) {
    ADC_Sum = ADC_Sum / 5;
    show_ADC_flag = SET;
    i = 0;
  }
}

// Never inside a delay: every delay masks this interrupt (and the key scan)
// in the NVIC while it waits on the single SysTick counter, and this handler
// waits on that counter itself (Error_message, the key reads).
void I2C1_ER_IRQHandler(void) {
  if (Get_EPM570_Register_Operate_Status() != 0) {
    NVIC_DisableIRQ(I2C1_ER_IRQn);
    i2c_error_deferred = true;
    return;
  }
  static const char kPrompt[] = "Push button OK for continue";
  Error_message("I2C Bus ERROR");
  LCD_PutStrig(20, 160, 0, kPrompt);
  while (EPM570_Read_Keys() != kOkKey) {
  }
  LCD_SetTextColor(Active_BackColor);
  LCD_PutStrig(20, 160, 0, kPrompt);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  for (const uint32_t it : {I2C_IT_SMBALERT, I2C_IT_TIMEOUT, I2C_IT_ARLO, I2C_IT_PECERR, I2C_IT_OVR,
                            I2C_IT_AF, I2C_IT_BERR}) {
    if (I2C_GetITStatus(I2C1, it) != RESET) I2C_ClearITPendingBit(I2C1, it);
  }
}

// Host frames: 0x5B, then command, N, N data bytes and the CRC into
// IN_HostData. Bytes outside a frame are dropped until the next 0x5B.
void USART1_IRQHandler(void) {
  static uint8_t StartMessage = 0;
  static uint16_t RxCounter = 0, MAX_RxCounter = 0;
  // SR before DR: that pair also clears an overrun, which would otherwise
  // keep the interrupt asserted.
  const uint32_t status = USART1->SR;
  const uint8_t RxData = static_cast<uint8_t>(USART_ReceiveData(USART1));
  if ((status & USART_FLAG_RXNE) == 0) return;
  if (StartMessage == 0) {
    if (RxData == HOST_START_BYTE) StartMessage = 1;
    RxCounter = 0;
    MAX_RxCounter = 0;
    return;
  }
  IN_HostData[RxCounter] = RxData;
  if (RxCounter > 1 && RxCounter == MAX_RxCounter) {
    HostRx_NumBytes = static_cast<uint16_t>(RxCounter - 1);
    SendHostData = ENABLE;
    StartMessage = 0;
    RxCounter = 0;
    MAX_RxCounter = 0;
    // While a data request waits for its trigger the main loop sits in the
    // capture: stop must reach it there, and anything else hears busy.
    if (Busy == TRUE && wrSRAM == 1) Recive_Host_Data();
    return;
  }
  if (RxCounter == 1) MAX_RxCounter = static_cast<uint16_t>(RxData + 2);
  ++RxCounter;
}
