// The trace drawing as first written: every pixel through DrawPixel, every
// run in a chip-select frame and cursor setting of its own, the bars through
// LCD_DrawLine, each column erased before it is drawn. The benchmark's
// baseline: the firmware's drawing must leave the very same screens.
#include "processing_reference.h"

#include <cstdlib>

#include "Clip.h"
#include "Graphics_Primitive.h"
#include "Processing_and_output.h"
#include "hx8352.h"

namespace reference {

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
Run visible_part(uint16_t X, Run run) {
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

void erase_run(uint16_t X, Run run) {
  Set_LCD_CS();
  LCD_SetCursor(X, run.start);
  for (uint16_t j = 0; j < run.count; ++j)
    LCD_PutPixel(Verify_Grid_Match(X, static_cast<uint16_t>(run.start + j)));
  Reset_LCD_CS();
}

void draw_run(uint16_t X, Run run, uint16_t color) {
  Set_LCD_CS();
  LCD_SetCursor(X, run.start);
  for (uint16_t j = 0; j < run.count; ++j) LCD_PutPixel(color);
  Reset_LCD_CS();
}

void erase_point(uint16_t X, uint8_t row) {
  if (drawable_row(row) && Verify_Clip_Point(X, row) != SET)
    DrawPixel(X, row, Verify_Grid_Match(X, row));
}

}  // namespace

void InterpolationNONE() {
  CH_INFO& ch = *pINFO;
  LCD_SetGraphicsColor(ch.Color);
  const int columns = trace_span() - 2;
  for (int i = 0; i < columns; ++i) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + i);
    erase_point(X, ch.visDATA[i]);
    ch.visDATA[i] = clamped_row(ch.DATA[i]);
    if (Verify_Clip_Point(X, ch.visDATA[i]) != SET) DrawPixel(X, ch.visDATA[i], ch.Color);
  }
}

// Column i joins sample i to sample i + 1.
void InterpolationLINEAR() {
  CH_INFO& ch = *pINFO;
  const int columns = trace_span() - 1;
  int row = clamped_row(ch.DATA[0]);
  for (int i = 0; i < columns; ++i) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + i);
    // No clip test: a run was only ever drawn where it was visible.
    if (ch.OldData_PointsFlag[i] == ENABLE) erase_run(X, stored_run(ch, i));
    const int next = clamped_row(ch.DATA[i + 1]);
    const Run run = visible_part(X, joining_run(row, next));
    if (run.count == 0) {
      ch.OldData_PointsFlag[i] = DISABLE;
    } else {
      draw_run(X, run, ch.Color);
      store_run(ch, i, run);
      ch.OldData_PointsFlag[i] = ENABLE;
    }
    row = next;
  }
}

// Column c shows samples 2c and 2c + 1 as one bar; the read-out puts the
// larger sample at the odd index, and a column where it does not shows
// nothing.
void MIN_MAX_MODEfunc() {
  CH_INFO& ch = *pINFO;
  const int columns = trace_span() - 2;
  for (int c = 0; c < columns; ++c) {
    const uint16_t X = static_cast<uint16_t>(leftLimit + 1 + c);
    if (ch.OldData_PointsFlag[c] == ENABLE) erase_run(X, stored_run(ch, c));
    LCD_SetGraphicsColor(ch.Color);
    const uint8_t upper = clamped_row(ch.DATA[2 * c + 1]);
    const uint8_t lower = clamped_row(ch.DATA[2 * c]);
    ch.visDATA[2 * c + 1] = upper;
    ch.visDATA[2 * c] = lower;
    if (upper < lower) {
      ch.OldData_PointsFlag[c] = DISABLE;
      continue;
    }
    const Run run = visible_part(X, joining_run(lower, upper));
    if (run.count == 0) {
      ch.OldData_PointsFlag[c] = DISABLE;
      continue;
    }
    LCD_DrawLine(X, run.start, X, static_cast<uint16_t>(run.start + run.count));
    store_run(ch, c, run);
    ch.OldData_PointsFlag[c] = ENABLE;
  }
}

}  // namespace reference
