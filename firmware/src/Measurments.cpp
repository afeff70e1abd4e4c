#include "Measurments.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Analog.h"
#include "Font.h"
#include "Processing_and_output.h"
#include "fonts.h"
#include "hx8352.h"
#include "main.h"

MeasINFO measurments_A[10] = {}, measurments_B[10] = {};
MeasINFO OLD_measurments_A[10] = {}, OLD_measurments_B[10] = {};
int8_t gMAX = 0;
int8_t gMIN = 0;
uint16_t measCursor1 = 50;
uint16_t measCursor2 = 250;
void (*MeasurmentsFunc)(void) = All_Measurments_Menu_1;

namespace {

constexpr uint16_t kChannelA_Y = 75;  // channel A's block lies this much higher than B's
constexpr uint16_t kFieldLeft = 345;
constexpr uint16_t kFieldRight = 398;
constexpr uint8_t kFrames = 100;
constexpr int kTextSize = sizeof(MeasINFO::Text);

// One frame counter per set and channel.
uint8_t averageCnt_A_1 = 0, averageCnt_B_1 = 0;
uint8_t averageCnt_A_2 = 0, averageCnt_B_2 = 0;

// The samples between the cursors of the channel being measured: indexes
// first to first + count - 1; DATA[first + count] is the sample under cursor
// 2. `columns` is the cursor distance, the points the range spans.
struct Range {
  const int8_t* data;
  int first;
  int count;
  int columns;
};
Range range;

// In the minimum/maximum mode a screen column holds two samples (DATA[2i]
// and DATA[2i + 1] in column i), so the columns between the cursors are
// twice as many samples; indexing by column alone would measure the left
// half of the trace instead. The cursors never leave the trace (the menu
// keeps them inside), but an index past the buffer would read another
// record, so the range is bounded here too.
Range cursor_range() {
  constexpr int last = static_cast<int>(sizeof(CH_INFO::DATA)) - 1;
  const int ratio = oscNumPoints_Ratio == 2 ? 2 : 1;
  int first = (measCursor1 - leftLimit - 1) * ratio;
  int end = (measCursor2 - leftLimit - 1) * ratio;
  first = first < 0 ? 0 : (first > last ? last : first);
  end = end < first ? first : (end > last ? last : end);
  return {pINFO->DATA, first, end - first, (end - first) / ratio};
}

bool measuring_a() { return pINFO == &INFO_A; }

// --- text writer ---------------------------------------------------------

// Appends the decimal digits of `v` (at least `min_digits`, zero-padded).
char* put_digits(char* p, uint32_t v, int min_digits) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < min_digits) buf[n++] = '0';
  while (n > 0) *p++ = buf[--n];
  return p;
}

// |scaled| * scale * (1 + 4e-7), truncated toward zero, into `units`; false when the value
// is not finite or reaches 1e9. The factor is the double nearest 1 + 4e-7, 1 + kGrant /
// 2^52, and the product is formed exactly in integers: its truncation is that of the
// product rounded to double precision for every float and scale (the unit tests go
// through them all), without the double-precision library.
// __builtin_bit_cast: the browser build's C++ library has no std::bit_cast.
constexpr uint64_t kGrant = __builtin_bit_cast(uint64_t, 1.0 + 4e-7) & ((uint64_t{1} << 52) - 1);
static_assert(kGrant < (uint64_t{1} << 32));

bool scaled_units(float scaled, uint32_t scale, uint32_t& units) {
  const auto bits = __builtin_bit_cast(uint32_t, scaled);
  const uint32_t biased = (bits >> 23) & 0xFF;
  if (biased == 0xFF) return false;
  // |scaled| = mantissa * 2^exponent
  uint32_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = static_cast<int>(biased) - 150;
  }
  if (exponent > 29) return false;  // 2^53 and more, far past 1e9
  // a * (2^52 + kGrant) as the 96-bit number high:low, then divided by 2^(52 - exponent).
  const uint32_t a = mantissa * scale;
  const uint64_t grant = uint64_t{a} * kGrant;
  const uint64_t high = (uint64_t{a} << 20) + (grant >> 32);
  const auto low = static_cast<uint32_t>(grant);
  const int shift = 52 - exponent;  // 23 or more
  uint64_t value = 0;
  if (shift < 32) {
    value = (high << (32 - shift)) | (low >> shift);
  } else if (shift < 96) {
    value = high >> (shift - 32);
  }
  if (value >= 1000000000u) return false;
  units = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

// The text of a value already scaled into its unit, truncated toward zero to
// the decimals of `precision` (0, 10 or 100). A float that stands for a short
// decimal (1.16 ms) lies up to a few units of its last place below it, so the
// truncation grants that much: 1.16 shows as 1.16, not 1.15. A value whose
// text would not fit the ten bytes (or one not finite) shows as "--" and the
// unit, never a cut number.
void Meas_ValueText(float scaled, int precision, const char* unit, char* result) {
  const uint32_t scale = precision == 0 ? 1 : static_cast<uint32_t>(precision);
  char text[32];
  char* p = text;
  uint32_t units = 0;
  if (scaled_units(scaled, scale, units)) {
    if (scaled < 0) *p++ = '-';
    p = put_digits(p, units / scale, 1);
    if (precision != 0) {
      *p++ = '.';
      p = put_digits(p, units % scale, precision == 10 ? 1 : 2);
    }
  }
  const size_t unit_len = std::strlen(unit);
  if (p == text || static_cast<size_t>(p - text) + unit_len > kTextSize - 1) {
    p = text;
    *p++ = '-';
    *p++ = '-';
  }
  std::memcpy(p, unit, unit_len + 1);
  std::memcpy(result, text, std::strlen(text) + 1);
}

// Correctly rounded like sqrtf, which is exact for every mean here, but in integers:
// the C library's sqrtf brings errno and its 100 bytes of data into the image.
float Meas_Root(uint32_t m) {
  // floor(sqrt(m) * 2^23) from m * 2^46, one bit at a time; m < 2^16 keeps it in 62 bits.
  uint64_t x = uint64_t{m} << 46, r = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  // To 24 significant bits, the first dropped bit rounding up: sqrt(m) is an integer of at
  // most 8 bits or irrational, so the dropped part is never exactly a half.
  auto s = static_cast<uint32_t>(r);
  const int drop = 8 - __builtin_clz(s | 1);
  if (drop > 0) s = (s + (1u << (drop - 1))) >> drop << drop;
  return static_cast<float>(s) * 0x1p-23f;
}

namespace {

// Columns that an opaque string takes in the current font, gaps included.
uint32_t text_width(const char* s) {
  const FONT_INFO& f = *font;
  uint32_t w = 0;
  for (; *s != '\0'; ++s) {
    const auto code = static_cast<uint8_t>(*s);
    if (code >= f.FirstChar && code <= f.LastChar) w += f.FontTable[code - f.FirstChar].width;
    w += f.FontSpace;
  }
  return w;
}

// Shortens `s` until it fits between kFieldLeft and kFieldRight: first the
// unit's trailing blank goes, then fraction digits from the right with the
// point after the last of them (still a value truncated toward zero, with
// the unit kept); only a text without any of these is cut from its end.
void fit_to_field(char* s) {
  if (font == nullptr) return;
  const auto fits = [s] { return kFieldLeft + text_width(s) <= kFieldRight + 1u; };
  size_t len = std::strlen(s);
  if (!fits() && len > 0 && s[len - 1] == ' ') s[--len] = '\0';
  while (!fits()) {
    if (char* dot = std::strchr(s, '.')) {
      char* unit = dot + 1;
      while (*unit >= '0' && *unit <= '9') ++unit;
      if (unit > dot + 1) std::memmove(unit - 1, unit, std::strlen(unit) + 1);
      if (dot[1] < '0' || dot[1] > '9') std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
      continue;
    }
    len = std::strlen(s);
    if (len == 0) return;
    s[len - 1] = '\0';
  }
}

// --- the steps of set 1 --------------------------------------------------

void Vp_p_Meas(float* MeasParam) {
  int8_t max = -127, min = 127;
  for (int i = 0; i < range.count; ++i) {
    const int8_t s = range.data[range.first + i];
    if (s >= max) max = s;
    if (s < min) min = s;
  }
  gMAX = max;
  gMIN = min;
  *MeasParam += static_cast<float>(std::abs(max - min));
}

void deltaT_Meas(float* MeasParam) { *MeasParam = static_cast<float>(range.columns); }

void Vdc_Meas(float* MeasParam) { *MeasParam += static_cast<float>((gMAX + gMIN) / 2); }

void Vrms_Meas(float* MeasParam) {
  uint32_t squares = 0;
  for (int i = 0; i < range.count; ++i) {
    const int s = range.data[range.first + i];
    squares += static_cast<uint32_t>(s * s);
  }
  const uint32_t mean = range.count == 0 ? 0 : squares / static_cast<uint32_t>(range.count);
  *MeasParam += Meas_Root(mean);
}

// The share of the samples above the middle of the range among those that
// lie above or below it: 0 with none above, 100 with none below, 50 for as
// many above as below, and a high time of k samples in a period of p gives
// 100 k / p whatever the level of the two halves.
void dutyCycle_Meas(float* MeasParam) {
  const int threshold = (gMIN + gMAX) / 2;
  uint32_t posNumPoints = 0, negNumPoints = 0;
  for (int i = 0; i < range.count; ++i) {
    const int s = range.data[range.first + i];
    if (s > threshold) ++posNumPoints;
    if (s < threshold) ++negNumPoints;
  }
  float duty;
  if (range.count == 0 || posNumPoints == 0) {
    duty = 0.0f;
  } else if (negNumPoints == 0) {
    duty = 100.0f;
  } else {
    duty =
        100.0f * static_cast<float>(posNumPoints) / static_cast<float>(posNumPoints + negNumPoints);
  }
  *MeasParam += duty;
}

// --- the steps of set 2 --------------------------------------------------

void Vcrs1_Meas(float* MeasParam) { *MeasParam += range.data[range.first]; }

void Vcrs2_Meas(float* MeasParam) { *MeasParam += range.data[range.first + range.count]; }

void Vmax_Meas(float* MeasParam) {
  int8_t max = -127;
  for (int i = 0; i < range.count; ++i)
    if (range.data[range.first + i] > max) max = range.data[range.first + i];
  gMAX = max;
  *MeasParam += max;
}

void Vmin_Meas(float* MeasParam) {
  int8_t min = 127;
  for (int i = 0; i < range.count; ++i)
    if (range.data[range.first + i] < min) min = range.data[range.first + i];
  gMIN = min;
  *MeasParam += min;
}

// Nanoseconds of `columns` screen columns. A magnified time base spreads a
// sample over Swip_Scale columns: a column then lasts a sample's time divided
// by it.
float column_ns(float columns) {
  return columns * static_cast<float>(pnt_gOSC_MODE->oscSweep + 1) * 10.0f /
         static_cast<float>(Swip_Scale);
}

void F_Meas(float* MeasParam) {
  const float tmp_dT_nS = column_ns(static_cast<float>(range.columns));
  *MeasParam = tmp_dT_nS;
}

// --- printing ------------------------------------------------------------

enum class RowKind { Volts, Time, Percent, Frequency };

void row_text(const MeasINFO& row, RowKind kind, char* text) {
  switch (kind) {
    case RowKind::Volts:
      cnvrtToVolts(row.Val / kFrames, text);
      break;
    case RowKind::Time:
      cnvrtToTime(row.Val, text);
      break;
    case RowKind::Percent: {
      const int percent = static_cast<int>(row.Val / kFrames);
      char* p = text;
      if (percent < 0) *p++ = '-';
      p = put_digits(p, static_cast<uint32_t>(percent < 0 ? -percent : percent), 1);
      *p = '\0';
      break;
    }
    case RowKind::Frequency:
      cnvrtToFrequency(row.Val, text);
      break;
  }
}

// A row is redrawn when its value changed, and also when the same value now
// reads differently (a new V/div or time base), so the panel never shows a
// text that no longer holds.
void print_row(MeasINFO& row, MeasINFO& old, uint16_t y, RowKind kind, bool always) {
  char text[kTextSize];
  row_text(row, kind, text);
  if (always || row.Val != old.Val || std::strcmp(text, row.Text) != 0) {
    Print_Meas_Text(y, row.Text, Active_BackColor);
    std::memcpy(row.Text, text, sizeof text);
    Print_Meas_Text(y, row.Text, pINFO->Color);
    old.Val = row.Val;
  }
  row.Val = 0;
}

// Screen row of each row's text in channel B's block (channel A's lies 75
// rows higher); rows 5-9 stand where rows 0-4 do.
constexpr uint8_t kRowY[5] = {131, 117, 103, 89, 75};
uint16_t row_y(int i, uint16_t Y_Pos) { return static_cast<uint16_t>(kRowY[i % 5] + Y_Pos); }

MeasINFO* rows_for(uint16_t Y_Pos, MeasINFO*& old) {
  if (Y_Pos == kChannelA_Y) {
    old = OLD_measurments_A;
    return measurments_A;
  }
  if (Y_Pos == 0) {
    old = OLD_measurments_B;
    return measurments_B;
  }
  return nullptr;
}

// Counts a frame; true after the 100th, with the count started again.
bool frame_done(uint8_t& count) {
  if (++count < kFrames) return false;
  count = 0;
  return true;
}

}  // namespace

void All_Measurments_Menu_1(void) {
  MeasINFO* const rows = measuring_a() ? measurments_A : measurments_B;
  range = cursor_range();
  Vp_p_Meas(&rows[0].Val);
  deltaT_Meas(&rows[1].Val);
  Vdc_Meas(&rows[2].Val);
  Vrms_Meas(&rows[3].Val);
  dutyCycle_Meas(&rows[4].Val);
  if (frame_done(measuring_a() ? averageCnt_A_1 : averageCnt_B_1))
    Compute_and_Print_All_Values_1(measuring_a() ? kChannelA_Y : 0);
}

void All_Measurments_Menu_2(void) {
  MeasINFO* const rows = measuring_a() ? measurments_A : measurments_B;
  range = cursor_range();
  Vcrs1_Meas(&rows[5].Val);
  Vcrs2_Meas(&rows[6].Val);
  Vmax_Meas(&rows[7].Val);
  Vmin_Meas(&rows[8].Val);
  F_Meas(&rows[9].Val);
  if (frame_done(measuring_a() ? averageCnt_A_2 : averageCnt_B_2))
    Compute_and_Print_All_Values_2(measuring_a() ? kChannelA_Y : 0);
}

// The texts are forgotten too: the panel has just been cleared (every caller
// redraws it), so the first print draws every row, also one whose sum happens
// to equal the 1.0 kept in the OLD_ rows.
void Init_Meas_Values(void) {
  for (int i = 0; i < 10; ++i) {
    measurments_A[i].Val = 0;
    measurments_B[i].Val = 0;
    measurments_A[i].Text[0] = '\0';
    measurments_B[i].Text[0] = '\0';
    OLD_measurments_A[i].Val = 1.0f;
    OLD_measurments_B[i].Val = 1.0f;
  }
  averageCnt_A_1 = averageCnt_B_1 = 0;
  averageCnt_A_2 = averageCnt_B_2 = 0;
}

void Compute_and_Print_All_Values_1(uint16_t Y_Pos) {
  MeasINFO* old = nullptr;
  MeasINFO* const rows = rows_for(Y_Pos, old);
  if (rows == nullptr) return;
  constexpr RowKind kinds[5] = {RowKind::Volts, RowKind::Time, RowKind::Volts, RowKind::Volts,
                                RowKind::Percent};
  for (int i = 0; i < 5; ++i) print_row(rows[i], old[i], row_y(i, Y_Pos), kinds[i], false);
}

void Compute_and_Print_All_Values_2(uint16_t Y_Pos) {
  MeasINFO* old = nullptr;
  MeasINFO* const rows = rows_for(Y_Pos, old);
  if (rows == nullptr) return;
  for (int i = 5; i < 9; ++i)
    print_row(rows[i], old[i], row_y(i, Y_Pos), RowKind::Volts, false);
  print_row(rows[9], old[9], row_y(9, Y_Pos), RowKind::Frequency, true);
}

void Print_Meas_Text(uint16_t Y_Pos, const char* text, uint16_t Color) {
  char shown[kTextSize];
  std::strncpy(shown, text, sizeof shown - 1);
  shown[sizeof shown - 1] = '\0';
  fit_to_field(shown);
  const uint16_t back = LCD_GetBackColor();
  LCD_SetBackColor(Active_BackColor);  // opaque: the erase must leave the panel's colour
  LCD_SetArea(kFieldLeft, 75, kFieldRight, upperLimit - 6);
  LCD_SetTextColor(Color);
  LCD_PutStrig(kFieldLeft, Y_Pos, 0, shown);
  LCD_SetBackColor(back);
  // Later streams (the frame rate, the battery) set only their start.
  LCD_SetFullScreen();
}

float cnvrtToVolts(float Value, char* result) {
  const CH_INFO* const ch = pINFO != nullptr ? pINFO : &INFO_A;
  const float mV = Value / Get_AnalogDivider_Gain_Coeff(ch->Div < 12 ? ch->Div : 11) * 4.0f;
  float scaled;
  int precision;
  if (mV > 9999.0f || mV < -9999.0f) {
    scaled = mV / 1000.0f;
    precision = 10;
  } else if (std::fabs(mV) > 999.0f) {
    scaled = mV / 1000.0f;
    precision = 100;
  } else {
    scaled = mV;
    precision = 0;
  }
  if (result != nullptr) Meas_ValueText(scaled, precision, precision == 0 ? "mV " : "V ", result);
  return scaled;
}

// From 1000 ms on the text is in seconds: "1000.00mS " would not fit the
// nine characters of a panel row.
float cnvrtToTime(float Value, char* result) {
  const float ns = column_ns(Value);
  const float magnitude = std::fabs(ns);
  float scaled;
  int precision;
  const char* unit;
  if (magnitude >= 1.0e9f) {
    scaled = ns / 1.0e9f;
    precision = 100;
    unit = "S ";
  } else if (magnitude > 999999.0f) {
    scaled = ns / 1.0e6f;
    precision = 100;
    unit = "mS ";
  } else if (magnitude > 9999.0f) {
    scaled = ns / 1000.0f;
    precision = 0;
    unit = "uS ";
  } else if (magnitude > 999.0f) {
    scaled = ns / 1000.0f;
    precision = 10;
    unit = "uS ";
  } else {
    scaled = ns;
    precision = 0;
    unit = "nS ";
  }
  if (result != nullptr) Meas_ValueText(scaled, precision, unit, result);
  return scaled;
}

// The quotient in single precision: over every period the measurement can give (every
// column count at every time base and magnification) its text is that of the quotient
// in double precision (the unit tests check them all).
float cnvrtToFrequency(float Value, char* result) {
  float scaled;
  int precision;
  const char* unit;
  if (Value <= 1000.0f) {
    scaled = 1000.0f / Value;
    precision = 100;
    unit = "MH";
  } else if (Value <= 1000000.0f) {
    scaled = 1000000.0f / Value;
    precision = 0;
    unit = "kH";
  } else {
    scaled = 1000000000.0f / Value;
    precision = 10;
    unit = " H";
  }
  if (result != nullptr) Meas_ValueText(scaled, precision, unit, result);
  return scaled;
}
