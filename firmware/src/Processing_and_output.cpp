#include "Processing_and_output.h"

#include <cstdlib>

#include "Clip.h"
#include "EPM570.h"
#include "Measurments.h"
#include "Settings.h"
#include "hx8352.h"

// Zero-initialised, so the 4 KiB of sample records take no flash; the few
// fields that start non-zero are set at power-on (a constructor on the chip).
CH_INFO INFO_A;
CH_INFO INFO_B;

void Reset_Channel_Records(void) {
  auto set = [](CH_INFO& ch, uint16_t color, uint8_t position) {
    ch.Color = color;
    ch.Position = position;
    ch.Div = 11;
    for (int i = 0; i < 12; ++i) ch.Zero_PWM_values[i] = kBuiltInZero[i];
  };
  set(INFO_A, kBuiltInColors[0].trace, 155);
  set(INFO_B, kBuiltInColors[1].trace, 65);
}

namespace {
struct ChannelDefaults {
  ChannelDefaults() { Reset_Channel_Records(); }
};
const ChannelDefaults channel_defaults;
}  // namespace
CH_INFO* pINFO = nullptr;

uint8_t InterpolationMODE = 0;
void (*InterpolationMODEfunc)(void) = InterpolationNONE;
uint8_t oscNumPoints_Ratio = 1;
uint8_t Swip_Scale = 1;
uint8_t WindowPosition = 1;  // the time-scale bar has one window

namespace {

// A vertical run of pixels in one column, from row `start` upward.
struct Run {
  uint16_t start;
  uint16_t count;  // 0: nothing
};

int trace_span() { return static_cast<int>(rightLimit) - static_cast<int>(leftLimit); }
int lowest_row() { return lowerLimit + 6; }
int highest_row() { return upperLimit - 6; }

uint8_t clamped_row(int8_t sample) {
  int row = pINFO->Position + sample;
  if (row < lowest_row()) row = lowest_row();
  if (row > highest_row()) row = highest_row();
  return static_cast<uint8_t>(row);
}

// The run that joins two rows: the lower row up to, not including, the
// upper one; a single pixel when they are equal.
Run joining_run(int a, int b) {
  if (a == b) return {static_cast<uint16_t>(a), 1};
  return {static_cast<uint16_t>(a < b ? a : b), static_cast<uint16_t>(std::abs(b - a))};
}

// What the clip objects leave of a run. Verify_Clip_Line moves a hidden end
// onto the object's edge, and the edges belong to the object: an end left
// there is stepped off it, or a run cut from above would start inside.
Run visible_part(uint16_t X, Run run, bool clipping) {
  if (!clipping) return run;
  uint16_t x0 = X, x1 = X;
  uint16_t y0 = run.start, y1 = static_cast<uint16_t>(run.start + run.count - 1);
  if (Verify_Clip_Line(&x0, &y0, &x1, &y1) == SET) return {run.start, 0};
  int lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
  while (lo <= hi && Verify_Clip_Point(X, static_cast<uint16_t>(lo)) == SET) ++lo;
  while (hi >= lo && Verify_Clip_Point(X, static_cast<uint16_t>(hi)) == SET) --hi;
  if (lo > hi) return {run.start, 0};
  return {static_cast<uint16_t>(lo), static_cast<uint16_t>(hi - lo + 1)};
}

// The run column c holds, as the last drawing stored it. A record filled
// from outside (the preferences load sets every row to 120) reads as its
// first pixel.
Run stored_run(const CH_INFO& ch, int c) {
  const uint16_t start = ch.visDATA[2 * c + 1];
  uint16_t count = static_cast<uint16_t>(ch.visDATA[2 * c] - start);
  if (count == 0 || start + count > highest_row() + 1) count = 1;
  return {start, count};
}

void store_run(CH_INFO& ch, int c, Run run) {
  ch.visDATA[2 * c + 1] = static_cast<uint8_t>(run.start);
  ch.visDATA[2 * c] = static_cast<uint8_t>(run.start + run.count);
}

// A mode-0 row outside the band the clamping allows was never drawn (the
// records start at row 0): leave whatever lies there alone.
bool drawable_row(int row) { return row >= lowest_row() && row <= highest_row(); }

// The point of mode 0 that can be erased: none outside the band (never
// drawn) or under a clip object.
Run erasable_point(uint16_t X, uint8_t row, bool clipping) {
  const bool erasable = drawable_row(row) && (!clipping || Verify_Clip_Point(X, row) != SET);
  return {row, static_cast<uint16_t>(erasable ? 1 : 0)};
}

// Whether any clip object is in force: with none, no column asks.
bool clipping() {
  if (gClipState != ENABLE) return false;
  for (const Clip_Obj_TypeDef& obj : ClipObjects)
    if (obj.State == ENABLE) return true;
  return false;
}

// The grid of the columns being drawn, worked out once a pass.
GridMap trace_grid;

// Puts back the empty area under a run; the controller steps one row up per
// pixel after the cursor. CS is the caller's.
void erase_stream(LcdStream& lcd, const GridMap& grid, uint16_t X, Run run) {
  if (run.count == 0) return;
  lcd.cursor(X, run.start);
  const uint8_t column = grid.column(X);
  for (uint16_t j = 0; j < run.count; ++j)
    lcd.pixel(grid.at(column, static_cast<uint16_t>(run.start + j)));
}

bool same(Run a, Run b) { return a.start == b.start && a.count == b.count; }

// The channel bit of the column marks, and the marks of all its columns set
// when it draws in another colour or mode than last time (its old pixels are
// then no longer what an unchanged run would paint).
uint8_t trace_owner(const CH_INFO& ch, uint8_t mode) {
  static uint16_t drawn_color[2];
  static uint8_t drawn_mode[2] = {0xFF, 0xFF};
  const int k = &ch == &INFO_B ? 1 : 0;
  const auto bit = static_cast<uint8_t>(1u << k);
  if (drawn_color[k] != ch.Color || drawn_mode[k] != mode) {
    drawn_color[k] = ch.Color;
    drawn_mode[k] = mode;
    LCD_MarkArea(0, 0, kLcdColumns - 1, 255, bit);
  }
  return bit;
}

// One column's erase and draw in one chip-select frame. Where the old and
// the new run overlap or touch, a single cursor setting covers both and
// every pixel is written once, with the colour it ends up with after
// erasing then drawing; apart, the old run is erased first. A column whose
// run has not moved and that nothing else painted since is left as it is.
void rewrite_column(LcdStream& lcd, const GridMap& grid, uint8_t owner, uint16_t X, Run old,
                    Run now, uint16_t color) {
  // What a column costs the chip beyond its bus stores, for the native clock.
  Platform_Work(230);
  const int old_end = old.start + old.count, now_end = now.start + now.count;
  const int from = old.count == 0          ? now.start
                   : now.count == 0        ? old.start
                   : old.start < now.start ? old.start
                                           : now.start;
  const int to = old.count == 0      ? now_end
                 : now.count == 0    ? old_end
                 : old_end > now_end ? old_end
                                     : now_end;
  const bool painted_over =
      LCD_TakeMark(X, owner, static_cast<uint16_t>(from), static_cast<uint16_t>(to - 1));
  if (old.count == 0 && now.count == 0) return;
  if (!painted_over && same(old, now)) return;
  // What the other channel drew on these rows is gone.
  LCD_MarkRows(X, static_cast<uint16_t>(from), static_cast<uint16_t>(to - 1),
               static_cast<uint8_t>(owner ^ 3u));
  Set_LCD_CS();
  if (old.count != 0 && now.count != 0 && old.start <= now_end && now.start <= old_end) {
    const int lo = old.start < now.start ? old.start : now.start;
    const int hi = old_end > now_end ? old_end : now_end;
    lcd.cursor(X, static_cast<uint16_t>(lo));
    const uint8_t column = grid.column(X);
    for (int y = lo; y < hi; ++y)
      lcd.pixel(y >= now.start && y < now_end ? color : grid.at(column, static_cast<uint16_t>(y)));
  } else {
    if (old.count != 0) erase_stream(lcd, grid, X, old);
    if (now.count != 0) {
      if (old.count != 0)
        lcd.row(now.start);
      else
        lcd.cursor(X, now.start);
      for (uint16_t j = 0; j < now.count; ++j) lcd.pixel(color);
    }
  }
  Reset_LCD_CS();
}

void process_channel(const gChannel_MODE& channel, uint8_t number, bool may_capture) {
  // Samples read and not yet magnified, per channel. The magnification works
  // in place, so samples it has spread once (channel B's, when channel A's
  // capture of this loop pass was aborted) must not be spread again: that
  // would stretch the left part of the old trace over the whole width.
  static bool unspread[2];
  if (channel.EN != 1) return;
  // After the first trace's drawing a capture started ahead has settled.
  if (!may_capture) Continue_Capture_Ahead();
  NVIC_DisableIRQ(ADC1_2_IRQn);
  change_CH_INFO(number);
  if (may_capture && pnt_gOSC_MODE->Condition == 1) {
    if (Take_Capture() != 2) return;
    Read_SRAM();
    unspread[0] = unspread[1] = true;
    // The next capture runs while this one is drawn. A single shot ends in
    // hold, and a pending key or host frame would cancel it at once.
    if (pnt_gOSC_MODE->oscSync != 2 && ButtonPush == 0 && SendHostData != ENABLE)
      Start_Capture_Ahead();
  }
  if (unspread[number] && Swip_Scale > 1 && InterpolationMODEfunc != MIN_MAX_MODEfunc &&
      pnt_gOSC_MODE->Condition != 0)
    Data_Reprocessing();
  unspread[number] = false;
  InterpolationMODEfunc();
  if (pnt_gOSC_MODE->autoMeasurments == 1 && MeasurmentsFunc != nullptr) MeasurmentsFunc();
  NVIC_EnableIRQ(ADC1_2_IRQn);
}

}  // namespace

void change_CH_INFO(uint8_t channel) { pINFO = channel == 0 ? &INFO_A : &INFO_B; }

void changeInterpolation(uint8_t mode) {
  LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
  switch (mode) {
    case 0:
      InterpolationMODEfunc = InterpolationNONE;
      oscNumPoints_Ratio = 1;
      break;
    case 1:
      InterpolationMODEfunc = InterpolationLINEAR;
      oscNumPoints_Ratio = 1;
      break;
    case 2:
      InterpolationMODEfunc = MIN_MAX_MODEfunc;
      oscNumPoints_Ratio = 2;
      break;
    default:
      break;
  }
}

void Processing_CH_A(void) { process_channel(gChannel_A, 0, true); }

// While channel A is on, its pass has already read both channels.
void Processing_CH_B(void) { process_channel(gChannel_B, 1, gChannel_A.EN == 0); }

void Update_Oscillogram(void) {
  const uint8_t condition = pnt_gOSC_MODE->Condition;
  CH_INFO* const info = pINFO;
  pnt_gOSC_MODE->Condition = 0;
  Processing_CH_A();
  Processing_CH_B();
  pnt_gOSC_MODE->Condition = condition;
  pINFO = info;
}

// Top down, so that no sample is overwritten before it has been read.
void Data_Reprocessing(void) {
  int8_t* const data = pINFO->DATA;
  const int S = Swip_Scale;
  int c = trace_span() - 1;
  while (c >= S) {
    const int k = c / S;
    const int b = data[k], a = data[k - 1];
    data[c] = static_cast<int8_t>(b);
    if (a == b) {
      for (int j = 1; j < S; ++j) data[c - j] = static_cast<int8_t>(b);
    } else if (S == 2) {
      data[c - 1] = static_cast<int8_t>((a + b) / 2);
    } else {
      // Single precision: for these small integers the quotient rounds as the
      // double one did.
      const float x = static_cast<float>(std::abs(b - a)) / static_cast<float>(S);
      for (int j = 1; j < S; ++j) {
        const int step = static_cast<int>(x * static_cast<float>(j));
        if (b > a)
          data[c - S + j] = static_cast<int8_t>(a + step);
        else
          data[c - j] = static_cast<int8_t>(b + step);
      }
    }
    c -= S;
  }
  for (int i = 0; i <= c; ++i) data[i] = data[0];
}

void InterpolationNONE(void) {
  CH_INFO& ch = *pINFO;
  LCD_SetGraphicsColor(ch.Color);
  LcdStream lcd;
  const uint8_t owner = trace_owner(ch, 0);
  const bool clip = clipping();
  trace_grid.update();
  const int columns = trace_span() - 2;
  for (int i = 0; i < columns; ++i) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + i);
    const Run old = erasable_point(X, ch.visDATA[i], clip);
    const uint8_t row = clamped_row(ch.DATA[i]);
    ch.visDATA[i] = row;
    const Run now = {row, static_cast<uint16_t>(!clip || Verify_Clip_Point(X, row) != SET ? 1 : 0)};
    rewrite_column(lcd, trace_grid, owner, X, old, now, ch.Color);
  }
}

// Column i joins sample i to sample i + 1.
void InterpolationLINEAR(void) {
  CH_INFO& ch = *pINFO;
  LcdStream lcd;
  const uint8_t owner = trace_owner(ch, 1);
  const bool clip = clipping();
  trace_grid.update();
  const int columns = trace_span() - 1;
  int row = clamped_row(ch.DATA[0]);
  for (int i = 0; i < columns; ++i) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + i);
    // No clip test: a run was only ever drawn where it was visible.
    const Run old = ch.OldData_PointsFlag[i] == ENABLE ? stored_run(ch, i) : Run{0, 0};
    const int next = clamped_row(ch.DATA[i + 1]);
    const Run now = visible_part(X, joining_run(row, next), clip);
    rewrite_column(lcd, trace_grid, owner, X, old, now, ch.Color);
    if (now.count == 0) {
      ch.OldData_PointsFlag[i] = DISABLE;
    } else {
      store_run(ch, i, now);
      ch.OldData_PointsFlag[i] = ENABLE;
    }
    row = next;
  }
}

// Column c shows samples 2c and 2c + 1 as one bar; the read-out puts the
// larger sample at the odd index, and a column where it does not shows
// nothing.
void MIN_MAX_MODEfunc(void) {
  CH_INFO& ch = *pINFO;
  LCD_SetGraphicsColor(ch.Color);
  LcdStream lcd;
  const uint8_t owner = trace_owner(ch, 2);
  const bool clip = clipping();
  trace_grid.update();
  const int columns = trace_span() - 2;
  for (int c = 0; c < columns; ++c) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + c);
    const Run old = ch.OldData_PointsFlag[c] == ENABLE ? stored_run(ch, c) : Run{0, 0};
    const uint8_t upper = clamped_row(ch.DATA[2 * c + 1]);
    const uint8_t lower = clamped_row(ch.DATA[2 * c]);
    ch.visDATA[2 * c + 1] = upper;
    ch.visDATA[2 * c] = lower;
    const Run now = upper < lower ? Run{0, 0} : visible_part(X, joining_run(lower, upper), clip);
    rewrite_column(lcd, trace_grid, owner, X, old, now, ch.Color);
    if (now.count == 0) {
      ch.OldData_PointsFlag[c] = DISABLE;
    } else {
      store_run(ch, c, now);
      ch.OldData_PointsFlag[c] = ENABLE;
    }
  }
}

void Clear_OLD_DataCH_ON_SCREEN(uint8_t channel, uint16_t X0, uint16_t X1) {
  CH_INFO* const saved = pINFO;
  change_CH_INFO(channel);
  CH_INFO& ch = *pINFO;
  int first = X0 - leftLimit;
  int last = X1 - leftLimit - 1;
  // The joined mode draws one column more than the others; callers that
  // mean the whole trace pass the others' end.
  const int mode_last = trace_span() - (InterpolationMODE == 1 ? 2 : 3);
  if (InterpolationMODE == 1 && X1 + 2 >= rightLimit) last = mode_last;
  if (last > mode_last) last = mode_last;
  if (first < 0) first = 0;
  // One chip-select frame for the whole range. The erased columns are marked
  // for both channels: what either drew there may be gone.
  LcdStream lcd;
  const bool clip = clipping();
  trace_grid.update();
  Set_LCD_CS();
  for (int i = first; i <= last; ++i) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + i);
    LCD_MarkArea(X, 0, X, 255);
    switch (InterpolationMODE) {
      case 0:
        erase_stream(lcd, trace_grid, X, erasable_point(X, ch.visDATA[i], clip));
        break;
      case 1:
      case 2:
        if (ch.OldData_PointsFlag[i] == ENABLE) erase_stream(lcd, trace_grid, X, stored_run(ch, i));
        break;
      default:
        break;
    }
    ch.OldData_PointsFlag[i] = DISABLE;
  }
  Reset_LCD_CS();
  pINFO = saved;
}
