#include "Settings.h"

#include "Analog.h"
#include "ChannelsMenu.h"
#include "EPM570.h"
#include "Font.h"
#include "GUI_elements.h"
#include "Processing_and_output.h"
#include "Quick_Menu.h"
#include "User_Interface.h"
#include "colors_5-6-5.h"
#include "eeprom_WR_RD.h"
#include "fonts.h"
#include "gInterface_MENU.h"
#include "hw/prefs_record.h"
#include "hx8352.h"
#include "init.h"
#include "main.h"
#include "systick.h"

uint8_t DataMassive[61];

namespace {

constexpr uint8_t verify_const = hw::prefs::kMark;
constexpr uint16_t kControlAddress = hw::prefs::kMarkAt, kDataAddress = hw::prefs::kSettingsAt,
                   kChecksumAddress = hw::prefs::kChecksumAt;
constexpr uint8_t kDataBytes = sizeof DataMassive;
static_assert(kDataBytes == hw::prefs::kSettingsSize);

// Positions in DataMassive (EEPROM address - 2).
enum Field : uint8_t {
  kZeroA = 0,
  kZeroB = 24,
  kPositionA = 48,
  kPositionB,
  kInterpolation,
  kDivA,
  kDivB,
  kSweep,
  kColorA,
  kColorB,
  kTextColorA,
  kTextColorB,
  kBeep,
  kCouplingA,
  kCouplingB,
};
static_assert(kCouplingB == kDataBytes - 1 && kPositionA + kDataAddress == 50);

constexpr uint16_t kRed = 0xF800, kWhite = 0xFFFF;
constexpr uint16_t kPromptColor = 0xF100;
constexpr uint16_t kMaxZero = 1023;
constexpr uint8_t kOkKey = KEY_OK, kDownKey = KEY_DOWN, kNoKey = KEY_NONE;
constexpr uint8_t kLastColumn = 127;  // of either colour strip

const char kSaveFailed[] = "ERROR when save Preference";
const char kSaved[] = "Preference SUCCESSFUL Saved";
const char kPrompt[] = "For skip load settings push DOWN";

uint8_t ErasedData[100] = {};

void put_zero_table(const uint16_t (&table)[12], uint8_t first) {
  for (int i = 0; i < 12; ++i) {
    DataMassive[first + 2 * i] = static_cast<uint8_t>(table[i]);
    DataMassive[first + 2 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
  }
}

// TIM3 counts to 1023: a larger compare value is no offset the front end has.
void take_zero_table(uint16_t (&table)[12], uint8_t first) {
  for (int i = 0; i < 12; ++i) {
    const uint16_t v =
        static_cast<uint16_t>(DataMassive[first + 2 * i] | (DataMassive[first + 2 * i + 1] << 8));
    table[i] = v > kMaxZero ? kMaxZero : v;
  }
}

// The offset keys keep a zero row within lowerLimit + 12 to upperLimit - 12
// before their step, which is 5 rows at most: every row they reach loads as
// it was. A row past those puts the marker off the trace area.
constexpr int kLargestOffsetStep = 5;
uint8_t take_position(uint8_t p) {
  const int low = lowerLimit + 12 - kLargestOffsetStep, high = upperLimit - 12 + kLargestOffsetStep;
  return static_cast<uint8_t>(p < low ? low : p > high ? high : p);
}

// The one-byte settings in the record's order (DataMassive from kPositionA
// on), with the highest value the load takes as it is: a larger one keeps
// the setting. Zero rows, the beep and the couplings have rules of their own
// (255 here).
uint8_t* const kByteFields[] = {
    &INFO_A.Position, &INFO_B.Position, &InterpolationMODE, &INFO_A.Div,     &INFO_B.Div,
    &sweep_indx,      &indxColorA,      &indxColorB,        &indxTextColorA, &indxTextColorB,
    &BeepEnable,      &gChannel_A.INDX, &gChannel_B.INDX};
constexpr uint8_t kByteFieldLast[] = {255, 255,         2,           11,  11,  20, 255,
                                      255, kLastColumn, kLastColumn, 255, 255, 255};
static_assert(sizeof kByteFields / sizeof kByteFields[0] == kDataBytes - kPositionA &&
              sizeof kByteFieldLast == kDataBytes - kPositionA);

void fill_record() {
  put_zero_table(INFO_A.Zero_PWM_values, kZeroA);
  put_zero_table(INFO_B.Zero_PWM_values, kZeroB);
  for (uint8_t i = 0; i < kDataBytes - kPositionA; ++i)
    DataMassive[kPositionA + i] = *kByteFields[i];
}

void show_for_a_second(const char* text, uint16_t color, uint16_t erase_color) {
  LCD_SetTextColor(color);
  LCD_PutStrig(20, 180, 0, text);
  delay_ms(1000);
  LCD_SetTextColor(erase_color);
  LCD_PutStrig(20, 180, 0, text);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
}

// Two copies of the record, each in pages of its own: the one at 0 as it
// always was (records of earlier firmware load unchanged) and a second at 64
// that the load takes when the first is refused. The erase clears 0 to 99,
// both control bytes with it.
constexpr uint16_t kPrimary = hw::prefs::kCopyAt[0], kBackup = hw::prefs::kCopyAt[1];
constexpr uint8_t kCopyBytes = kChecksumAddress + 1;
static_assert(kBackup % 32 == 0 && kBackup >= kCopyBytes &&
              kBackup + kControlAddress < sizeof ErasedData);

// What this run knows of one copy. Only its own reads and writes change the
// chip, so an image once read or written stays true until a write fails.
struct Copy {
  enum State : uint8_t {
    kUnread,    // not read, or a read or write failed
    kNoRecord,  // its control byte was read and is not 0x49; the rest unknown
    kKnown,     // image holds base + 1 to base + 63 as on the chip
  };
  State state;
  uint8_t image[kCopyBytes];
};
Copy copies[2] = {};  // at kPrimary and kBackup
uint16_t base(const Copy& c) { return &c == &copies[0] ? kPrimary : kBackup; }

bool whole(const Copy& c) {
  return c.state == Copy::kKnown && c.image[kControlAddress] == verify_const &&
         c.image[kChecksumAddress] ==
             static_cast<uint8_t>(
                 CheckSum(const_cast<uint8_t*>(c.image) + kDataAddress, kDataBytes) + verify_const);
}

// The copy a load takes: the first when it is whole.
Copy* good_copy() {
  for (Copy& c : copies)
    if (whole(c)) return &c;
  return nullptr;
}

// A chip away for a moment fails a byte or two, each failure showing its
// message for half a second: a failed byte is taken again while the budget
// lasts. The load gives each copy a few; a save, which the user waits for
// with the power key held, one in all.
constexpr uint8_t kLoadRetries = 3, kSaveRetries = 1;
uint8_t retries = 0;

template <typename Transfer>
bool with_retries(Transfer transfer) {
  for (;;) {
    const uint8_t failures = err_I2C_flag;
    transfer();
    if (err_I2C_flag == failures) return true;
    if (retries == 0) return false;
    --retries;
  }
}

bool read_byte(uint16_t address, uint8_t* to) {
  return with_retries([&] { eeprom_Read(to, address, 1); });
}

// Reads one copy into its image, the control byte first; false when the chip
// did not answer, the copy then stays unread. `control_first`: only the
// control byte when it says the copy holds no record.
bool read_copy_bytes(Copy& c, bool control_first) {
  c.state = Copy::kUnread;
  uint8_t* const image = c.image;
  for (uint16_t a = kControlAddress; a < kCopyBytes; ++a) {
    if (!read_byte(base(c) + a, image + a)) return false;
    if (control_first && a == kControlAddress && image[a] != verify_const) {
      c.state = Copy::kNoRecord;
      return true;
    }
  }
  c.state = Copy::kKnown;
  return true;
}

// A copy is read and written with interrupts masked throughout, as one
// series: a byte taken again after a failure changes nothing else. The
// receiver stays live: it touches no bus, and a PC's bytes cannot wait.
template <typename Fn>
bool as_one_series(Fn fn) {
  const uint32_t was = mask_all_but_receiver();
  const bool done = fn();
  restore_mask(was);
  return done;
}

bool read_copy(Copy& c, bool control_first) {
  return as_one_series([&] { return read_copy_bytes(c, control_first); });
}

bool write_byte(const Copy& c, uint16_t address, uint8_t value) {
  return with_retries([&] { eeprom_Write(&value, base(c) + address, 1); });
}

// Brings copy `c` to `record` (addresses 1 to 63), writing only the bytes
// that differ from what it is known to hold. The control byte is cleared
// first and set last: a copy half written reads as not correct (the checksum
// alone would not tell, the new bytes can sum to what the old ones did). A
// failed byte ends the copy: a chip that does not answer would cost half a
// second a byte.
bool write_copy_bytes(Copy& c, const uint8_t* record) {
  const bool known = c.state == Copy::kKnown;
  bool same = known;
  for (uint8_t a = kControlAddress; same && a < kCopyBytes; ++a) same = c.image[a] == record[a];
  if (same) return true;
  const bool marked = known ? c.image[kControlAddress] == verify_const : c.state != Copy::kNoRecord;
  c.state = Copy::kUnread;
  if (marked && !write_byte(c, kControlAddress, 0)) return false;
  for (uint8_t a = kDataAddress; a < kCopyBytes; ++a)
    if ((!known || c.image[a] != record[a]) && !write_byte(c, a, record[a])) return false;
  if (!write_byte(c, kControlAddress, verify_const)) return false;
  for (uint8_t a = kControlAddress; a < kCopyBytes; ++a) c.image[a] = record[a];
  c.state = Copy::kKnown;
  return true;
}

bool write_copy(Copy& c, const uint8_t* record) {
  return as_one_series([&] { return write_copy_bytes(c, record); });
}

bool is_built_in(const uint16_t (&table)[12]) {
  for (int i = 0; i < 12; ++i)
    if (table[i] != kBuiltInZero[i]) return false;
  return true;
}

// A calibration stored earlier is not given up for the built-in zero offsets
// of a run that skipped the load: only an erase or a correction replaces it.
void keep_calibration(const Copy& stored) {
  const struct {
    const uint16_t (&table)[12];
    uint8_t first;
  } channels[] = {{INFO_A.Zero_PWM_values, kZeroA}, {INFO_B.Zero_PWM_values, kZeroB}};
  for (const auto& ch : channels)
    if (is_built_in(ch.table))
      for (uint8_t i = 0; i < 24; ++i)
        DataMassive[ch.first + i] = stored.image[kDataAddress + ch.first + i];
}

// Whether a save may replace the record on the chip: the load took it, found
// none or was skipped. Not before the load has ended nor after a load the
// chip did not answer: this run's settings then owe nothing to the record.
bool may_replace = false;

// The live settings into both copies; false when they were not written (the
// chip failed, counted in err_I2C_flag, or it holds a record this run may not
// replace). Nothing is written over a copy that could not be read while no
// copy is known to be whole: it may hold the only record.
bool save_record() {
  retries = kSaveRetries;
  for (Copy& c : copies) {
    if (good_copy() != nullptr) break;
    if (c.state == Copy::kUnread && !read_copy(c, true)) return false;
  }
  const Copy* const stored = good_copy();
  if (stored != nullptr && !may_replace) return false;
  fill_record();
  if (stored != nullptr) keep_calibration(*stored);
  uint8_t record[kCopyBytes];
  record[0] = 0;
  record[kControlAddress] = verify_const;
  for (uint8_t i = 0; i < kDataBytes; ++i) record[kDataAddress + i] = DataMassive[i];
  record[kChecksumAddress] = static_cast<uint8_t>(CheckSum(DataMassive, kDataBytes) + verify_const);
  // The copy that holds the good record last.
  Copy& first = stored == &copies[0] ? copies[1] : copies[0];
  Copy& second = &first == &copies[0] ? copies[1] : copies[0];
  return write_copy(first, record) && write_copy(second, record);
}

// The coupling handlers act on the key in ButtonsBits: a key still held at
// the end of the load (Down pressed late, say) must not move the loaded
// value, so they see none and the key scan is held off meanwhile.
void apply_coupling(uint8_t a, uint8_t b) {
  const bool scan = NVIC_IsEnabled(TIM2_IRQn) != 0;
  NVIC_DisableIRQ(TIM2_IRQn);
  const uint8_t keys = ButtonsBits;
  ButtonsBits = kNoKey;
  gChannel_A.INDX = a;
  setActiveButton(&btnCHA_AC_DC);
  ON_OFF_CHANNEL_A();
  gChannel_B.INDX = b;
  setActiveButton(&btnCHB_AC_DC);
  ON_OFF_CHANNEL_B();
  ButtonsBits = keys;
  if (scan) NVIC_EnableIRQ(TIM2_IRQn);
}

// A trace colour names a strip column, or (above 127) the built-in colours.
void take_trace_color(uint8_t channel, uint8_t index, CH_INFO& info, btnINFO& vdiv,
                      btnINFO& coupling) {
  const bool column = index <= kLastColumn;
  info.Color = column ? M256_Colors[2 * index] : kBuiltInColors[channel].trace;
  vdiv.Color = coupling.Color = column ? info.Color : kBuiltInColors[channel].buttons;
}

// Field by field: one out of its range keeps the setting it would replace.
void apply_record() {
  const uint8_t* const d = DataMassive;
  take_zero_table(INFO_A.Zero_PWM_values, kZeroA);
  take_zero_table(INFO_B.Zero_PWM_values, kZeroB);
  const uint8_t coupling_a = gChannel_A.INDX, coupling_b = gChannel_B.INDX;
  for (uint8_t i = 0; i < kDataBytes - kPositionA; ++i)
    if (d[kPositionA + i] <= kByteFieldLast[i]) *kByteFields[i] = d[kPositionA + i];
  INFO_A.Position = take_position(d[kPositionA]);
  INFO_B.Position = take_position(d[kPositionB]);
  pnt_gOSC_MODE->oscSweep = sweep_coff[sweep_indx] - 1;

  take_trace_color(0, indxColorA, INFO_A, btnVDIV_A, btnCHA_AC_DC);
  take_trace_color(1, indxColorB, INFO_B, btnVDIV_B, btnCHB_AC_DC);
  btnVDIV_A.Active_FontColor = btnCHA_AC_DC.Active_FontColor = grayScalle[2 * indxTextColorA];
  btnVDIV_B.Active_FontColor = btnCHB_AC_DC.Active_FontColor = grayScalle[2 * indxTextColorB];

  // The record has 1 for on and anything else for off; the key handling
  // beeps on any byte but 0, so the shown state is what gets kept.
  BeepEnable = BeepEnable == 1 ? 1 : 0;
  BeepEN.Text = BeepEnable == 1 ? "Beep ON" : "Beep OFF";

  apply_coupling(d[kCouplingA] <= 2 ? d[kCouplingA] : coupling_a,
                 d[kCouplingB] <= 2 ? d[kCouplingB] : coupling_b);

  TIM3->CCR4 = INFO_A.Zero_PWM_values[INFO_A.Div];
  TIM3->CCR3 = INFO_B.Zero_PWM_values[INFO_B.Div];
  btnVDIV_A.Text = Change_AnalogDivider(0, INFO_A.Div);
  btnVDIV_B.Text = Change_AnalogDivider(1, INFO_B.Div);

  btnSWEEP.Text = sweep_text[sweep_indx];
  Set_Decimation(pnt_gOSC_MODE->oscSweep);

  changeInterpolation(InterpolationMODE);
  Interpolation.Text = inerpolation_Button_Text[InterpolationMODE];
}

void show_prompt(uint16_t color, const char* text) {
  LCD_SetTextColor(color);
  LCD_PutStrig(20, 20, 0, text);
}

// Black would leave the prompt readable behind a shorter message, so it is
// erased in the screen's own colour.
void replace_prompt(const char* text) {
  show_prompt(kScreenBack, kPrompt);
  show_prompt(kPromptColor, text);
}

}  // namespace

uint8_t CheckSum(uint8_t* pData, uint8_t numValues) {
  uint8_t cSum = 0;
  while (numValues != 0) cSum = static_cast<uint8_t>(cSum + pData[--numValues]);
  return cSum;
}

void SavePreference(void) {
  err_I2C_flag = 0;
  const bool saved = save_record();
  show_for_a_second(saved ? kSaved : kSaveFailed, saved ? kWhite : kRed, kScreenBack);
}

void Auto_Save_an_Exit(void) {
  err_I2C_flag = 0;
  const bool saved = save_record();
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_SetTextColor(saved ? kWhite : kRed);
  LCD_PutStrig(static_cast<uint16_t>(leftLimit + 5), static_cast<uint16_t>(upperLimit - 24), 0,
               saved ? kSaved : kSaveFailed);
}

void LoadPreference(void) {
  err_I2C_flag = 0;
  __set_BASEPRI(0);
  __enable_irq();
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  show_prompt(kPromptColor, kPrompt);
  delay_ms(1000);
  for (Copy& c : copies) c.state = Copy::kUnread;
  may_replace = false;
  if (ButtonsBits == kDownKey) {
    may_replace = true;
    replace_prompt("Load Preference SKIPED");
    delay_ms(300);
    return;
  }
  retries = kLoadRetries;
  read_copy(copies[0], false);
  // The second copy only its control byte unless that says the copy was
  // finished; its one byte comes out of the message's second, so a start
  // without a record takes as long as ever.
  uint16_t wait_ms = 1000;
  if (!whole(copies[0])) {
    retries = kLoadRetries;
    read_copy(copies[1], true);
    wait_ms = 990;
  }
  const Copy* const good = good_copy();
  may_replace =
      good != nullptr || (copies[0].state != Copy::kUnread && copies[1].state != Copy::kUnread);
  if (good != nullptr) {
    for (uint8_t i = 0; i < kDataBytes; ++i) DataMassive[i] = good->image[kDataAddress + i];
    apply_record();
  } else {
    replace_prompt("Saved Data in EEPROM is NOT Correct!");
    delay_ms(wait_ms);
  }
  for (int i = 0; i < 800; ++i) {
    INFO_A.visDATA[i] = 120;
    INFO_B.visDATA[i] = 120;
  }
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
}

void Save_pref(void) {
  if (ButtonsBits == kOkKey) SavePreference();
}

void Perform_Erase_EEPROM(void) {
  if (ButtonsBits != kOkKey) return;
  err_I2C_flag = 0;
  eeprom_Write(ErasedData, 0, sizeof ErasedData);
  // The erase reaches into the second copy only part of the way: its
  // control byte is 0, the bytes past 99 are what they were.
  static_assert(sizeof ErasedData >= kCopyBytes && sizeof ErasedData < kBackup + kCopyBytes);
  for (uint8_t& b : copies[0].image) b = 0;
  copies[0].state = err_I2C_flag == 0 ? Copy::kKnown : Copy::kUnread;
  copies[1].state = err_I2C_flag == 0 ? Copy::kNoRecord : Copy::kUnread;
  if (err_I2C_flag == 0) may_replace = true;
  const bool erased = err_I2C_flag == 0;
  show_for_a_second(erased ? "SUCCESSFUL Erased" : "ERROR when Erased", erased ? kWhite : kRed,
                    kScreenBack);
}
