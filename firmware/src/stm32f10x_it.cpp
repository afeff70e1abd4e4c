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
#include "init.h"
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

// Requests the interrupts leave for the main loop. No handler draws: the main
// loop may be half-way through an LCD transaction (a window set-up, the two
// bytes of a pixel), and a handler's own index or data byte would land in it.
volatile bool power_off_requested = false;
volatile bool bus_error_pending = false;
// Not from power-on to the load of the preferences: until then the live
// settings are the built-in ones, and saving them would write over the
// user's record.
bool power_off_saves = true;
// The switch-off is under way: its save gives up at the first failed byte,
// and its own waits run their full time.
volatile bool powering_off = false;
// A wait counted the power key at a tick whose interrupt is still to run.
volatile bool tick_polled = false;

// The frame receiver: inside a frame, the bytes taken, the count it ends at.
uint8_t StartMessage = 0;
uint16_t RxCounter = 0, MAX_RxCounter = 0;
// The inter-byte time-out on TIM2's free count (139 us a count): two counts
// since the last byte are a gap of 139 to 278 us, 13 to 26 character times
// at 921600 baud, where a whole frame comes back to back (258 bytes in 2.8
// ms). Key-scan ticks count gaps past the count's wrap (139 ms).
constexpr uint16_t kRxGapCounts = 2;
constexpr uint8_t kRxGapTicks = 2;
uint16_t rx_last_at = 0;
volatile uint8_t rx_ticks = 0;

// Called for each byte: true if a gap came before it; notes its time.
bool rx_gap_ended_frame() {
  if ((RCC->APB1ENR & RCC_APB1ENR_TIM2EN) == 0) return false;
  const uint16_t now = static_cast<uint16_t>(TIM2->CNT);
  const uint16_t gap =
      static_cast<uint16_t>(now >= rx_last_at ? now - rx_last_at : now + kTim2Counts - rx_last_at);
  const bool ended = gap >= kRxGapCounts || rx_ticks >= kRxGapTicks;
  rx_last_at = now;
  rx_ticks = 0;
  return ended;
}

bool power_key_held() { return (GPIOC->IDR & kPowerKey) != 0; }

// One key-scan tick of the power key.
void count_power_key(bool held) {
  if (held) {
    // The seventh consecutive tick, about 0.97 s.
    if (ON_OFF_counter++ > 5) {
      power_off_requested = true;
      if (wrSRAM != 2) wrSRAM = 0;  // a capture waiting for its trigger gives way
    }
  } else {
    ON_OFF_counter = 0;
  }
}

void notice(const char* text) {
  LCD_SetTextColor(kNoticeColor);
  LCD_PutStrig(static_cast<uint16_t>(leftLimit + 5), static_cast<uint16_t>(upperLimit - 24), 0,
               text);
}

// The strip of the power-off messages, wholly, whatever stood there.
void clear_notice() {
  const uint16_t y = static_cast<uint16_t>(upperLimit - 24);
  const uint16_t h = font != nullptr ? font->Height : 16;
  LCD_ClearArea(static_cast<uint16_t>(leftLimit + 5), y, static_cast<uint16_t>(rightLimit - 1),
                static_cast<uint16_t>(y + h), LCD_GetBackColor());
  // The PC-mode screen has no grid.
  if (!PC_Mode_Screen_Up()) LCD_DrawGrid(&activeAreaGrid, DRAW);
}

// An EEPROM that does not answer, or goes away during the save, ends the
// save at its first failed byte (the copy being written is the one that
// does not hold the good record), and the save reports it.
bool save_for_power_off() {
  err_I2C_flag = 0;
  Auto_Save_an_Exit();
  return err_I2C_flag == 0;
}

// The interrupted main-loop code never resumes.
[[noreturn]] void power_off() {
  powering_off = true;
  Cancel_Capture_Ahead();
  if (power_off_saves) {
    // A failure stays readable for half a second, as a time-out's message
    // does; either result is then erased wholly before the next message
    // takes its place (the success text is the longer one).
    if (!save_for_power_off()) delay_ms(500);
    clear_notice();
  }
  Beep_Start();
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  notice("Please  release  button");
  while (power_key_held()) {
  }
  GPIOC->BRR = kLatch;
  for (;;) {
  }
}

void show_bus_error() {
  static const char kPrompt[] = "Push button OK for continue";
  Error_message("I2C Bus ERROR");
  LCD_PutStrig(20, 160, 0, kPrompt);
  // The key read marks the CPLD bus busy, so the key scan stays off it.
  while (EPM570_Read_Keys() != kOkKey) {
    Power_Off_Point();
  }
  LCD_SetTextColor(Active_BackColor);
  LCD_PutStrig(20, 160, 0, kPrompt);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  // The PC-mode screen has no grid: it is drawn again as it was.
  if (PC_Mode_Screen_Up()) Draw_PC_Mode_Screen();
  // The OK that answered the prompt is not a menu key.
  ButtonPush = 0;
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
  // A tick that a wait has already counted is not counted again (the key is
  // read all the same: the handler's bus steps do not depend on it).
  const bool held = power_key_held();
  if (!tick_polled) count_power_key(held);
  tick_polled = false;
  if (StartMessage != 0 && rx_ticks < kRxGapTicks) ++rx_ticks;
  // In PC mode the keys are off and the sample memory is the host's.
  if (HostMode != ENABLE) scan_keys();
}

void Power_Key_Poll(void) {
  // Before the set-up, or on a bench with TIM2 off, there is no tick to count.
  if ((RCC->APB1ENR & RCC_APB1ENR_TIM2EN) == 0 || (TIM2->SR & TIM_SR_UIF) == 0) return;
  TIM2->SR = ~TIM_SR_UIF & 0xFFFFu;
  count_power_key(power_key_held());
  // The interrupt stays pending and runs once the wait ends.
  tick_polled = true;
}

bool Power_Off_Requested(void) { return power_off_requested && !powering_off; }

bool Power_Off_Stops_EEPROM(bool writing) {
  if (powering_off) return err_I2C_flag != 0;
  // Before the load nothing is saved either: the load need not finish.
  return Power_Off_Requested() && (writing || !power_off_saves);
}

void Power_Off_Point(void) {
  if (Power_Off_Requested()) power_off();
}

void Power_Off_Saves(bool saves) { power_off_saves = saves; }

bool Bus_Error_Pending(void) { return bus_error_pending; }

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

// The error flags are cleared here and the message left to the main loop.
void I2C1_ER_IRQHandler(void) {
  for (const uint32_t it : {I2C_IT_SMBALERT, I2C_IT_TIMEOUT, I2C_IT_ARLO, I2C_IT_PECERR, I2C_IT_OVR,
                            I2C_IT_AF, I2C_IT_BERR}) {
    if (I2C_GetITStatus(I2C1, it) != RESET) I2C_ClearITPendingBit(I2C1, it);
  }
  bus_error_pending = true;
  // Shown now rather than after a trigger that may never come (a data
  // request is taken again after it).
  if (wrSRAM != 2) wrSRAM = 0;
}

void Serve_Interrupt_Requests(void) {
  // Neither the switch-off nor the message waits with a capture running.
  if (bus_error_pending) Cancel_Capture_Ahead();
  Power_Off_Point();
  if (bus_error_pending) {
    bus_error_pending = false;
    show_bus_error();
  }
}

// Host frames: 0x5B, then command, N, N data bytes and the CRC into
// IN_HostData. Bytes outside a frame are dropped until the next 0x5B. A
// frame whose next byte does not come within the inter-byte time-out is
// damaged and dropped unanswered (the host's own reply time-out tells it):
// the byte after the gap is looked at afresh, so a short frame, or a length
// byte that promises more than comes, never costs the next whole frame.
void USART1_IRQHandler(void) {
  // SR before DR: that pair also clears an overrun, which would otherwise
  // keep the interrupt asserted.
  const uint32_t status = USART1->SR;
  const uint8_t RxData = static_cast<uint8_t>(USART_ReceiveData(USART1));
  if ((status & USART_FLAG_RXNE) == 0) return;
  const bool gap = rx_gap_ended_frame();  // notes every byte's time
  if (StartMessage != 0 && gap) StartMessage = 0;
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
    // capture: stop must reach it there, and anything else hears busy. A
    // stand-alone capture waiting for its trigger gives way, as to a key.
    if (Busy == TRUE && wrSRAM == 1)
      Recive_Host_Data_While_Busy();
    else if (wrSRAM == 1 && done_poll_limit == 0)  // never the self-test's own
      wrSRAM = 0;
    return;
  }
  if (RxCounter == 1) MAX_RxCounter = static_cast<uint16_t>(RxData + 2);
  ++RxCounter;
}
