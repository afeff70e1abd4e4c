#include "EPM570.h"

#include "Analog.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "init.h"
#include "main.h"
#include "systick.h"

namespace cpld = hw::cpld;

uint32_t preTrigger_time = 1;
uint8_t ConditionState_Sync_Var = 0;
uint8_t DifferentState_Sync_Var = 0;
FunctionalState DifferentState_Sync_Rise = DISABLE;
FunctionalState DifferentState_Sync_Fall = DISABLE;
uint32_t done_poll_limit = 0;

namespace {
constexpr uint32_t kRS = GPIO_Pin_6;    // GPIOC
constexpr uint32_t kRD = GPIO_Pin_7;    // GPIOC
constexpr uint32_t kDONE = GPIO_Pin_5;  // GPIOC
constexpr uint32_t kTimeoutPolls = 0x1FFFFF;

void write_24(uint8_t first_register, uint32_t value) {
  EPM570_Write_Register(first_register, static_cast<uint8_t>(value));
  EPM570_Write_Register(first_register + 1, static_cast<uint8_t>(value >> 8));
  EPM570_Write_Register(first_register + 2, static_cast<uint8_t>(value >> 16));
}

uint32_t read_24(uint8_t first_register) {
  const uint32_t b0 = EPM570_Read_Register(first_register);
  const uint32_t b1 = EPM570_Read_Register(first_register + 1);
  const uint32_t b2 = EPM570_Read_Register(first_register + 2);
  return b0 + 256u * b1 + 65536u * b2;
}

// Level byte of a cursor row: 128 plus its height above the zero row; more
// than 128 rows below it the absolute value folds back.
uint8_t level_byte(uint16_t row, uint8_t zero_row) {
  const int v = static_cast<int>(row) + 128 - static_cast<int>(zero_row);
  return static_cast<uint8_t>(v < 0 ? -v : v);
}

void set_analog_trigger(uint8_t source, uint8_t mode) {
  EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgDigital);
  uint8_t zero_row;
  if (source == 0) {
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgChannelB);
    zero_row = INFO_A.Position;
  } else if (source == 1) {
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgChannelB);
    zero_row = INFO_B.Position;
  } else {
    return;
  }
  const uint8_t high = level_byte(Height_Y_cursor.Position, zero_row);
  const uint8_t low = level_byte(Low_Y_cursor.Position, zero_row);
  uint8_t h = 0x00, l = 0x00;
  switch (mode) {
    case 0:
      h = 0xFF, l = high;
      break;  // Rise
    case 1:
      h = high, l = 0x00;
      break;  // Fall
    case 2:   // IN Win
    case 3:
      h = high, l = low;
      break;  // OUT Win
    default:
      break;
  }
  if (mode == 2)
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgInWindow);
  else
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgInWindow);
  EPM570_Write_Register(cpld::kTrigHigh, h);
  EPM570_Write_Register(cpld::kTrigLow, l);
  EPM570_cnfPin_DATA = EPM570_Read_Register(cpld::kConfig);
}

void set_digital_trigger(uint8_t mode) {
  const uint8_t cond = ConditionState_Sync_Var, diff = DifferentState_Sync_Var;
  uint8_t h = 0x00, l = 0x00;
  switch (mode) {
    case 0:  // Cond
      EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgDigitalDecode);
      h = cond;
      break;
    case 1:  // Diff: one edge direction for the whole pattern
      if (DifferentState_Sync_Rise == ENABLE && DifferentState_Sync_Fall == DISABLE)
        l = diff;
      else if (DifferentState_Sync_Rise == DISABLE && DifferentState_Sync_Fall == ENABLE)
        l = static_cast<uint8_t>(~diff);
      else
        return;
      EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgDigitalDecode);
      h = diff;
      break;
    case 2:  // C or D
      EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgDigitalDecode);
      h = static_cast<uint8_t>(~cond), l = diff;
      break;
    case 3:  // C and D
      EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgDigitalDecode);
      h = static_cast<uint8_t>(~cond), l = diff;
      break;
    default:
      break;
  }
  EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgDigital);
  EPM570_Write_Register(cpld::kTrigHigh, h);
  EPM570_Write_Register(cpld::kTrigLow, l);
  EPM570_cnfPin_DATA = EPM570_Read_Register(cpld::kConfig);
}
}  // namespace

ErrorStatus EPM570_Registers_Init(void) {
  ResetEPM570_cntrlSignals();
  Set_Decimation(0);
  Set_numPoints(400);
  EPM570_Write_Register(cpld::kControl, 0);
  EPM570_Write_Register(cpld::kConfig, 0);
  EPM570_Write_Register(
      cpld::kExtPin0, EPM570_extPin_0_DATA & ~(cpld::kExt0Phase | cpld::kExt0DcA | cpld::kExt0DcB));
  EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA & ~cpld::kExt1Convert);
  EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA | cpld::kExt1Backlight);
  if (Get_Decimation() != 0) return ERROR;
  if (Get_numPoints() != 400) return ERROR;
  return SUCCESS;
}

namespace {
// What registers 0-2 and 5-7 were last given: whether a capture is short.
uint32_t decimation_set = 0, points_set = 400;
}  // namespace

void Set_Decimation(uint32_t value) {
  decimation_set = value;
  write_24(cpld::kDecimation0, value);
}
uint32_t Get_Decimation(void) { return read_24(cpld::kDecimation0); }
uint32_t Get_numPoints(void) { return read_24(cpld::kCount0); }

void Set_numPoints(uint32_t NumPoints) {
  uint32_t points = NumPoints;
  if (HostMode != ENABLE) {
    const uint32_t S = Swip_Scale;
    if (pnt_gOSC_MODE->oscSync != 0) {
      const uint32_t P = trigPosX_cursor.Position;
      points = static_cast<uint32_t>((static_cast<int32_t>(rightLimit) - static_cast<int32_t>(P)) /
                                     static_cast<int32_t>(S));
      const uint32_t D = Get_Decimation();
      // Unsigned 32-bit throughout: products wrap, the division truncates.
      preTrigger_time = D * ((P + 1u - leftLimit) * oscNumPoints_Ratio * 10u) / (S * 1000u);
      if (InterpolationMODE != 2) preTrigger_time *= 2u;
      if (preTrigger_time == 0) preTrigger_time = 1;
    } else {
      preTrigger_time = 1;
    }
    if (S > 1) ++points;
  }
  points_set = points;
  write_24(cpld::kCount0, points);
}

namespace {
// A capture started ahead by Start_Capture_Ahead and not yet awaited: its
// front end settling, started with its pre-trigger wait still to run, or
// started and armed. Warming: the front end came on again as the last
// capture ended, for the one Start_Capture_Ahead may start.
enum class Ahead : uint8_t { None, Warming, Settling, Started, Armed };
Ahead ahead = Ahead::None;
bool ahead_allowed = false;

// The front end needs 1 ms from coming on to a capture's start, timed on the
// key scan's free-running TIM2: the whole counts that make 1 ms, and one more
// for the part of a count gone when the front end came on (9 counts apart
// are at least 8 whole ones, 1.11 ms). A gap longer than a period reads
// short, which only makes the wait longer.
constexpr uint32_t kSettleUs = 1000;
constexpr uint16_t kSettleCounts =
    (kSettleUs * kTim2ClockMHz + kTim2Prescale - 1) / kTim2Prescale + 1;
uint16_t front_end_on_at = 0, started_at = 0;
// Whole microseconds of a TIM2 count, rounded down: elapsed times counted in
// them are never longer than the true ones.
constexpr uint32_t kTim2WholeCountUs = kTim2Prescale / kTim2ClockMHz;
// A pre-trigger wait from this long on is left until the traces are drawn.
constexpr uint32_t kLongPreTriggerUs = 1000;

uint16_t counts_since(uint16_t then) {
  const uint16_t now = static_cast<uint16_t>(TIM2->CNT);
  return static_cast<uint16_t>(now >= then ? now - then : now + kTim2Counts - then);
}

void front_end_on() {
  Control_AD8129(1);
  EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA | cpld::kExt1Convert);
  EPM570_Write_Register(cpld::kExtPin0,
                        (EPM570_extPin_0_DATA & ~cpld::kExt0Phase) | cpld::kExt0PhasePrepared);
}

// The front end on, the moment kept for its settling.
void warm_front_end() {
  NVIC_DisableIRQ(TIM2_IRQn);
  front_end_on();
  front_end_on_at = static_cast<uint16_t>(TIM2->CNT);
  NVIC_EnableIRQ(TIM2_IRQn);
}

// Start, the pre-trigger wait, arm; or, not `arm_now`, only the start, its
// moment kept for the wait.
void start_and_arm(bool arm_now = true) {
  // After an aborted capture the shadow still holds start and arm: this
  // write is 0x03 then, and the CPLD takes it as a start all the same.
  EPM570_Write_Register(cpld::kControl, EPM570_Write_Control_DATA | cpld::kCtlRun);
  if (!arm_now) {
    started_at = static_cast<uint16_t>(TIM2->CNT);
    return;
  }
  delay_us(preTrigger_time);
  EPM570_Write_Register(cpld::kControl, EPM570_Write_Control_DATA | cpld::kCtlArm);  // arm
}

// Front end on, its settling wait, start and arm; the key scan is masked
// throughout and unmasked at the end.
void arm_capture() {
  NVIC_DisableIRQ(TIM2_IRQn);
  front_end_on();
  delay_ms(1);
  start_and_arm();
  NVIC_EnableIRQ(TIM2_IRQn);
}

bool long_pre_trigger() { return preTrigger_time >= kLongPreTriggerUs; }

// Starts a settling capture once 1 ms has passed, waiting for the rest if
// `wait`, else leaving it settling. A long pre-trigger wait is not run here:
// the capture is only started (Ahead::Started), and armed when taken. The
// wait ends little more than 1 ms after the front end came on, or 1 ms after
// the call when it came on within the last count: at the edge of a TIM2
// count it has been on more than the whole counts since, less one.
// The edge is awaited for at most a count (about 600 polls in the worst case
// of the bus), so a stopped timer costs a wait of 1 ms.
void start_when_settled(bool wait) {
  uint16_t since = counts_since(front_end_on_at);
  if (since < kSettleCounts) {
    if (!wait) return;
    uint32_t passed = 0;  // 1 ms from now is always enough
    if (since >= 2) {
      const uint16_t at = static_cast<uint16_t>(TIM2->CNT);
      for (uint32_t polls = 1000; polls != 0 && TIM2->CNT == at; --polls) {
      }
      since = counts_since(front_end_on_at);
      passed = (since - 1u) * kTim2WholeCountUs;
    }
    if (passed < kSettleUs) delay_us(kSettleUs - passed);
  }
  const bool arm_now = !long_pre_trigger();
  NVIC_DisableIRQ(TIM2_IRQn);
  start_and_arm(arm_now);
  NVIC_EnableIRQ(TIM2_IRQn);
  ahead = arm_now ? Ahead::Armed : Ahead::Started;
}

// The rest of a started capture's pre-trigger wait, then the arm. A gap of
// n counts is at least n - 1 whole ones; one longer than TIM2's period reads
// short, which only makes the wait longer.
void arm_when_pre_triggered() {
  const uint16_t since = counts_since(started_at);
  const uint32_t passed = since > 0 ? (since - 1u) * kTim2WholeCountUs : 0;
  if (passed < preTrigger_time) delay_us(preTrigger_time - passed);
  NVIC_DisableIRQ(TIM2_IRQn);
  EPM570_Write_Register(cpld::kControl, EPM570_Write_Control_DATA | cpld::kCtlArm);  // arm
  NVIC_EnableIRQ(TIM2_IRQn);
}

// Done within 4 ms of its start, the pre-trigger wait included (a point is
// 10 ns x (D + 1)): up to 200 us/div, whose capture takes no longer than one
// full trace's drawing, so that settling during the first trace and
// capturing during the second beats a blocking settle before both.
constexpr uint32_t kShortCaptureUs = 4000;
bool short_capture() {
  if (preTrigger_time >= kShortCaptureUs) return false;
  const uint32_t budget = (kShortCaptureUs - preTrigger_time) * 100u;  // converter clocks
  return points_set == 0 || decimation_set + 1u <= budget / points_set;
}

// One that starts at once when started ahead: neither short nor with a long
// pre-trigger wait.
[[gnu::noinline]] bool long_capture() { return !short_capture() && !long_pre_trigger(); }

void wind_down() {
  NVIC_DisableIRQ(TIM2_IRQn);
  Control_AD8129(0);
  EPM570_Write_Register(cpld::kControl,
                        EPM570_Write_Control_DATA & ~(cpld::kCtlRun | cpld::kCtlArm));
  EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA & ~cpld::kExt1Convert);
  EPM570_Write_Register(cpld::kExtPin0, EPM570_extPin_0_DATA & ~cpld::kExt0Phase);
  NVIC_EnableIRQ(TIM2_IRQn);
}

// From the arm on: the key scan may end the wait.
uint8_t await_capture() {
  uint32_t counter = kTimeoutPolls;
  bool indicate = true;
  uint32_t polls_left = done_poll_limit;
  while ((GPIOC->IDR & kDONE) == 0) {
    if (wrSRAM == 0) return 0;
    if (polls_left != 0 && --polls_left == 0) {
      wrSRAM = 0;
      return 0;
    }
    if (counter == 0 && indicate) {
      IndicateTrigTimeout(SET);
      counter = kTimeoutPolls;
      if (pnt_gOSC_MODE->oscSync == 0) indicate = false;
    } else {
      --counter;
    }
  }
  IndicateTrigTimeout(RESET);
  wind_down();
  wrSRAM = 2;
  return 2;
}
}  // namespace

uint8_t Write_SRAM(void) {
  Cancel_Capture_Ahead();
  wrSRAM = 1;
  arm_capture();
  return await_capture();
}

void Allow_Capture_Ahead(FunctionalState NewState) {
  ahead_allowed = NewState == ENABLE;
  // A front end warmed for a capture that was not started goes off.
  if (!ahead_allowed && ahead == Ahead::Warming) Cancel_Capture_Ahead();
}

// A short capture only turns its front end on here and starts once that has
// settled, during the drawing (Continue_Capture_Ahead) or at the latest when
// it is taken: the settling wait is hidden too. So does one with a long
// pre-trigger wait, which runs only when it is taken: the finished capture
// is drawn before anything waits for the next. Any other starts at once.
void Start_Capture_Ahead(void) {
  if (!ahead_allowed) return;
  // A long one's front end is on since the last capture ended, so that the
  // read-out ran in its settling (Take_Capture).
  const bool warmed = ahead == Ahead::Warming;
  if (!warmed) warm_front_end();
  if (warmed || long_capture())
    start_when_settled(true);
  else
    ahead = Ahead::Settling;
}

void Continue_Capture_Ahead(void) {
  if (ahead == Ahead::Settling) start_when_settled(false);
}

void Cancel_Capture_Ahead(void) {
  if (ahead == Ahead::None) return;
  ahead = Ahead::None;
  wind_down();
}

// Kept a function of its own in the image: the debugger breaks on each pass's capture.
[[gnu::noinline]] uint8_t Take_Capture(void) {
  uint8_t done;
  if (ahead == Ahead::None) {
    done = Write_SRAM();
  } else {
    wrSRAM = 1;
    if (ahead == Ahead::Settling || ahead == Ahead::Warming) start_when_settled(true);
    if (ahead == Ahead::Started) arm_when_pre_triggered();
    ahead = Ahead::None;
    done = await_capture();
  }
  // A long capture's front end settles while this one is read out and not
  // after it, the next one starting as soon as it is asked for.
  if (done == 2 && ahead_allowed && long_capture()) Warm_Front_End();
  return done;
}

void Warm_Front_End(void) {
  warm_front_end();
  ahead = Ahead::Warming;
}

void SRAM_Read_State(FunctionalState NewState) {
  if (NewState == ENABLE) {
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgReadout);
    const uint8_t unused = EPM570_Read_Register(cpld::kSample);
    (void)unused;
    GPIOC->BSRR = kRD;
    GPIOC->BSRR = kRS;
    GPIOC->BSRR = kRS;
  } else {
    GPIOC->BSRR = kRS << 16;
    GPIOC->BSRR = kRS << 16;
    GPIOC->BSRR = kRD << 16;
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgReadout);
  }
}

// Newest sample first, into the highest index. Each RS level is held for two
// stores before the bus is sampled; both channels come out of one pass.
void Read_SRAM(void) {
  int32_t n = ((static_cast<int32_t>(rightLimit) - 1 - static_cast<int32_t>(leftLimit)) *
               static_cast<int32_t>(oscNumPoints_Ratio)) /
              static_cast<int32_t>(Swip_Scale);
  constexpr int32_t kLast = static_cast<int32_t>(sizeof INFO_A.DATA) - 1;
  if (n > kLast) n = kLast;
  const bool pass_over = InterpolationMODE != 2 && pnt_gOSC_MODE->oscSweep != 0;
  int8_t* const a = INFO_A.DATA;
  int8_t* const b = INFO_B.DATA;
  NVIC_DisableIRQ(TIM2_IRQn);
  SRAM_Read_State(ENABLE);
  for (int32_t k = n; k >= 0; --k) {
    GPIOC->BSRR = kRS;
    GPIOC->BSRR = kRS;
    a[k] = static_cast<int8_t>(126 - static_cast<uint8_t>(GPIOB->IDR >> 8));
    GPIOC->BSRR = kRS << 16;
    GPIOC->BSRR = kRS << 16;
    b[k] = static_cast<int8_t>(126 - static_cast<uint8_t>(GPIOB->IDR >> 8));
    if (pass_over) {
      GPIOC->BSRR = kRS;
      GPIOC->BSRR = kRS;
      GPIOC->BSRR = kRS << 16;
      GPIOC->BSRR = kRS << 16;
    }
  }
  SRAM_Read_State(DISABLE);
  NVIC_EnableIRQ(TIM2_IRQn);
}

void Set_Trigger(void) {
  const uint8_t source = pnt_gOSC_MODE->oscSYNC_Sourse;
  if (source == 2)
    set_digital_trigger(pnt_gOSC_MODE->oscSyncMode);
  else
    set_analog_trigger(source, pnt_gOSC_MODE->oscSyncMode);
}

void EPM570_Sync(uint8_t ON_OFF) {
  if (ON_OFF == 1) {
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA | cpld::kCfgTriggerOn);
    pnt_gOSC_MODE->oscPreHistory = 1;
  } else if (ON_OFF == 0) {
    EPM570_Write_Register(cpld::kConfig, EPM570_cnfPin_DATA & ~cpld::kCfgTriggerOn);
    pnt_gOSC_MODE->oscPreHistory = 0;
  } else {
    return;
  }
  Set_Trigger();
}

void Set_Input(uint8_t Channel, uint8_t INDX) {
  const uint8_t bit = Channel == 1 ? cpld::kExt0DcB : cpld::kExt0DcA;
  if (INDX == 1)
    EPM570_Write_Register(cpld::kExtPin0, EPM570_extPin_0_DATA & static_cast<uint8_t>(~bit));
  else if (INDX == 2)
    EPM570_Write_Register(cpld::kExtPin0, EPM570_extPin_0_DATA | bit);
}

void EPM570_ChangeBackLight(uint8_t bckLight_Val) {
  if (bckLight_Val == 1)
    EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA | cpld::kExt1Backlight);
  else if (bckLight_Val == 0)
    EPM570_Write_Register(cpld::kExtPin1, EPM570_extPin_1_DATA & ~cpld::kExt1Backlight);
}

uint8_t EPM570_Read_Keys(void) { return EPM570_Read_Register(cpld::kKeys); }

void EPM570_Signals_Init(void) {
  Set_EPM570_Port(GPIO_Mode_IPU);
  GPIO_InitTypeDef out = {GPIO_Pin_1, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOB, &out);
  out.GPIO_Pin = GPIO_Pin_6 | GPIO_Pin_7;
  GPIO_Init(GPIOC, &out);
  GPIO_InitTypeDef done = {GPIO_Pin_5, GPIO_Speed_50MHz, GPIO_Mode_IPU};
  GPIO_Init(GPIOC, &done);
}
