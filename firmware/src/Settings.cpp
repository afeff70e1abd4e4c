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
#include "hx8352.h"
#include "main.h"
#include "systick.h"

uint8_t DataMassive[61];

namespace {

constexpr uint8_t verify_const = 0x49;
constexpr uint16_t kControlAddress = 1, kDataAddress = 2, kChecksumAddress = 63;
constexpr uint8_t kDataBytes = sizeof DataMassive;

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
// The fields a power-off save updates in a whole record: addresses 52 to 59.
constexpr uint8_t kMenuFields = kInterpolation, kMenuFieldCount = kTextColorB - kInterpolation + 1;

constexpr uint16_t kRed = 0xF800, kWhite = 0xFFFF, kScreenBack = 0x324B;
constexpr uint16_t kPromptColor = 0xF100;
constexpr uint16_t kMaxZero = 1023;
constexpr uint8_t kOkKey = 15, kDownKey = 27, kNoKey = 0x1F;

const char kSaveFailed[] = "ERROR when save Preference";
const char kSaved[] = "Preference SUCCESSFUL Saved";
const char kPrompt[] = "For skip load settings push DOWN";

uint8_t check_Sum = 0;
uint8_t cntrl_num = 0;
uint8_t ReadCheckSum = 0;
uint8_t ControlCheckSum = 0;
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

// A zero row off the trace area puts the channel marker off the screen and
// every trace on its edge; the offset keys keep it within these rows.
uint8_t take_position(uint8_t p) {
  const int low = lowerLimit + 12, high = upperLimit - 12;
  return static_cast<uint8_t>(p < low ? low : p > high ? high : p);
}

void put_menu_fields(uint8_t* to) {
  to[0] = InterpolationMODE;
  to[1] = INFO_A.Div;
  to[2] = INFO_B.Div;
  to[3] = sweep_indx;
  to[4] = indxColorA;
  to[5] = indxColorB;
  to[6] = indxTextColorA;
  to[7] = indxTextColorB;
}

void fill_record() {
  put_zero_table(INFO_A.Zero_PWM_values, kZeroA);
  put_zero_table(INFO_B.Zero_PWM_values, kZeroB);
  DataMassive[kPositionA] = INFO_A.Position;
  DataMassive[kPositionB] = INFO_B.Position;
  put_menu_fields(DataMassive + kMenuFields);
  DataMassive[kBeep] = BeepEnable;
  DataMassive[kCouplingA] = gChannel_A.INDX;
  DataMassive[kCouplingB] = gChannel_B.INDX;
}

// Every field that indexes a table of fixed size.
bool fields_in_range() {
  const uint8_t* d = DataMassive;
  return d[kInterpolation] <= 2 && d[kDivA] <= 11 && d[kDivB] <= 11 && d[kSweep] <= 20 &&
         d[kColorA] <= 127 && d[kColorB] <= 127 && d[kTextColorA] <= 127 && d[kTextColorB] <= 127 &&
         d[kCouplingA] <= 2 && d[kCouplingB] <= 2;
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
// that the load takes when the first is refused. A save writes the copy that
// does not hold the good record first, so a power cut at any byte leaves one
// of them whole: the old record or the new one. The erase clears 0 to 99,
// both control bytes with it.
constexpr uint16_t kPrimary = 0, kBackup = 64;
static_assert(kBackup % 32 == 0 && kBackup >= kChecksumAddress + 1 &&
              kBackup + kControlAddress < sizeof ErasedData);

// Reads one copy into DataMassive, cntrl_num and ReadCheckSum; true when it
// is whole and may be applied.
bool read_copy(uint16_t base) {
  eeprom_Read(DataMassive, base + kDataAddress, kDataBytes);
  eeprom_Read(&cntrl_num, base + kControlAddress, 1);
  eeprom_Read(&ReadCheckSum, base + kChecksumAddress, 1);
  ControlCheckSum = static_cast<uint8_t>(CheckSum(DataMassive, kDataBytes) + verify_const);
  return cntrl_num == verify_const && ReadCheckSum == ControlCheckSum && fields_in_range();
}

// Whether the copy at 0 holds a whole record: its control byte first, so a
// silent chip costs one byte, not a record.
bool primary_whole() {
  eeprom_Read(&cntrl_num, kPrimary + kControlAddress, 1);
  return err_I2C_flag == 0 && cntrl_num == verify_const && read_copy(kPrimary);
}

// Writes `count` bytes of DataMassive from `first` into the copy at `base`,
// then the checksum in check_Sum. The control byte is cleared first and set
// last: a copy half written reads as not correct (the checksum alone would
// not tell, the new bytes can sum to what the old ones did). A failed series
// ends the copy: a chip that does not answer would cost half a second a byte.
bool write_copy(uint16_t base, uint8_t first, uint8_t count) {
  uint8_t control = 0;
  eeprom_Write(&control, base + kControlAddress, 1);
  if (err_I2C_flag != 0) return false;
  eeprom_Write(DataMassive + first, static_cast<uint16_t>(base + kDataAddress + first), count);
  if (err_I2C_flag != 0) return false;
  eeprom_Write(&check_Sum, base + kChecksumAddress, 1);
  if (err_I2C_flag != 0) return false;
  control = verify_const;
  eeprom_Write(&control, base + kControlAddress, 1);
  return err_I2C_flag == 0;
}

// The record of DataMassive and check_Sum into both copies, the one that does
// not hold the good record first. When the copy at 0 is whole (`primary`)
// and differs from DataMassive only in `count` bytes from `first`, only
// those are written there.
void commit(bool primary, uint8_t first, uint8_t count) {
  if (primary) {
    if (write_copy(kBackup, 0, kDataBytes)) write_copy(kPrimary, first, count);
  } else if (write_copy(kPrimary, 0, kDataBytes)) {
    write_copy(kBackup, 0, kDataBytes);
  }
}

// The live settings into both copies, the result on screen for a second.
void save_all(bool primary) {
  if (err_I2C_flag == 0) {
    fill_record();
    check_Sum = static_cast<uint8_t>(CheckSum(DataMassive, kDataBytes) + verify_const);
    commit(primary, 0, kDataBytes);
  }
  if (err_I2C_flag != 0)
    show_for_a_second(kSaveFailed, kRed, kScreenBack);
  else
    show_for_a_second(kSaved, kWhite, kScreenBack);
}

// The coupling handlers act on the key in ButtonsBits: a key still held at
// the end of the load (Down pressed late, say) must not move the loaded
// value, so they see none and the key scan is held off meanwhile.
void apply_coupling() {
  const bool scan = NVIC_IsEnabled(TIM2_IRQn) != 0;
  NVIC_DisableIRQ(TIM2_IRQn);
  const uint8_t keys = ButtonsBits;
  ButtonsBits = kNoKey;
  gChannel_A.INDX = DataMassive[kCouplingA];
  setActiveButton(&btnCHA_AC_DC);
  ON_OFF_CHANNEL_A();
  gChannel_B.INDX = DataMassive[kCouplingB];
  setActiveButton(&btnCHB_AC_DC);
  ON_OFF_CHANNEL_B();
  ButtonsBits = keys;
  if (scan) NVIC_EnableIRQ(TIM2_IRQn);
}

void apply_record() {
  take_zero_table(INFO_A.Zero_PWM_values, kZeroA);
  take_zero_table(INFO_B.Zero_PWM_values, kZeroB);
  INFO_A.Position = take_position(DataMassive[kPositionA]);
  INFO_B.Position = take_position(DataMassive[kPositionB]);
  InterpolationMODE = DataMassive[kInterpolation];
  INFO_A.Div = DataMassive[kDivA];
  INFO_B.Div = DataMassive[kDivB];

  sweep_indx = DataMassive[kSweep];
  pnt_gOSC_MODE->oscSweep = sweep_coff[sweep_indx] - 1;

  indxColorA = DataMassive[kColorA];
  indxColorB = DataMassive[kColorB];
  indxTextColorA = DataMassive[kTextColorA];
  indxTextColorB = DataMassive[kTextColorB];
  INFO_A.Color = M256_Colors[2 * indxColorA];
  INFO_B.Color = M256_Colors[2 * indxColorB];
  btnVDIV_A.Color = btnCHA_AC_DC.Color = INFO_A.Color;
  btnVDIV_B.Color = btnCHB_AC_DC.Color = INFO_B.Color;
  btnVDIV_A.Active_FontColor = btnCHA_AC_DC.Active_FontColor = grayScalle[2 * indxTextColorA];
  btnVDIV_B.Active_FontColor = btnCHB_AC_DC.Active_FontColor = grayScalle[2 * indxTextColorB];

  BeepEnable = DataMassive[kBeep];
  BeepEN.Text = BeepEnable == 1 ? "Beep ON" : "Beep OFF";

  apply_coupling();

  TIM3->CCR4 = INFO_A.Zero_PWM_values[INFO_A.Div];
  TIM3->CCR3 = INFO_B.Zero_PWM_values[INFO_B.Div];
  btnVDIV_A.Text = Change_AnalogDivider(0, INFO_A.Div);
  btnVDIV_B.Text = Change_AnalogDivider(1, INFO_B.Div);

  btnSWEEP.Text = sweep_text[sweep_indx];
  Set_Decimation(pnt_gOSC_MODE->oscSweep);

  changeInterpolation(InterpolationMODE);
  Interpolation.Text = inerpolation_Button_Text[InterpolationMODE];
}

// Black on the 0x324B screen would leave the prompt readable behind a shorter
// message, so it is erased in the screen's own colour.
void erase_prompt() {
  LCD_SetTextColor(kScreenBack);
  LCD_PutStrig(20, 20, 0, kPrompt);
}

}  // namespace

uint8_t CheckSum(uint8_t* pData, uint8_t numValues) {
  uint8_t cSum = 0;
  while (numValues != 0) cSum = static_cast<uint8_t>(cSum + pData[--numValues]);
  return cSum;
}

void SavePreference(void) {
  err_I2C_flag = 0;
  save_all(primary_whole());
}

void Auto_Save_an_Exit(void) {
  err_I2C_flag = 0;
  // The control byte first: a chip that does not answer fails one byte here,
  // not a whole record read, and the save then reports it at once.
  eeprom_Read(&cntrl_num, kControlAddress, 1);
  bool whole = false;
  uint8_t s = 0;
  // Any other control byte: no whole record, the full save follows.
  if (err_I2C_flag == 0 && cntrl_num == verify_const) {
    eeprom_Read(DataMassive, kDataAddress, kDataBytes);
    // Not read by the original design, which could thus turn a record the
    // load rejects into one it accepts, with the stale bytes it kept.
    eeprom_Read(&ReadCheckSum, kChecksumAddress, 1);
    s = static_cast<uint8_t>(CheckSum(DataMassive, kDataBytes) + cntrl_num);
    whole =
        err_I2C_flag == 0 && cntrl_num == verify_const && ReadCheckSum == s && fields_in_range();
  }
  if (err_I2C_flag == 0 && (!whole || s != 0)) {
    save_all(whole);
    return;
  }
  if (err_I2C_flag == 0) {
    uint8_t fields[kMenuFieldCount];
    put_menu_fields(fields);
    uint8_t delta = 0;
    for (uint8_t k = 0; k < kMenuFieldCount; ++k) {
      delta = static_cast<uint8_t>(delta + fields[k] - DataMassive[kMenuFields + k]);
      DataMassive[kMenuFields + k] = fields[k];
    }
    // s was 0, so the sum of the changes is the updated record's checksum.
    check_Sum = delta;
    commit(true, kMenuFields, kMenuFieldCount);
  }
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_SetTextColor(err_I2C_flag != 0 ? kRed : kWhite);
  LCD_PutStrig(static_cast<uint16_t>(leftLimit + 5), static_cast<uint16_t>(upperLimit - 24), 0,
               err_I2C_flag != 0 ? kSaveFailed : kSaved);
}

void LoadPreference(void) {
  err_I2C_flag = 0;
  __enable_irq();
  LCD_SetFont(&timesNewRoman12ptFontInfo);
  LCD_SetTextColor(kPromptColor);
  LCD_PutStrig(20, 20, 0, kPrompt);
  delay_ms(1000);
  if (ButtonsBits == kDownKey) {
    erase_prompt();
    LCD_SetTextColor(kPromptColor);
    LCD_PutStrig(20, 20, 0, "Load Preference SKIPED");
    delay_ms(300);
    return;
  }
  bool whole = read_copy(kPrimary);
  // The second copy only from a chip that answers, and only its control byte
  // unless that says the copy was finished; its one byte comes out of the
  // message's second, so a start without a record takes as long as ever.
  uint16_t wait_ms = 1000;
  if (!whole && err_I2C_flag == 0) {
    eeprom_Read(&cntrl_num, kBackup + kControlAddress, 1);
    wait_ms = 990;
    whole = err_I2C_flag == 0 && cntrl_num == verify_const && read_copy(kBackup);
  }
  if (whole) {
    apply_record();
  } else {
    erase_prompt();
    LCD_SetTextColor(kPromptColor);
    LCD_PutStrig(20, 20, 0, "Saved Data in EEPROM is NOT Correct!");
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
  if (err_I2C_flag != 0)
    show_for_a_second("ERROR when Erased", kRed, kScreenBack);
  else
    show_for_a_second("SUCCESSFUL Erased", kWhite, kScreenBack);
}
