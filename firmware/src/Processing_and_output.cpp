#include "Processing_and_output.h"

#include <cstdlib>
#include <initializer_list>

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

void store_run(CH_INFO& ch, int c, Run run) {
  ch.visDATA[2 * c + 1] = static_cast<uint8_t>(run.start);
  ch.visDATA[2 * c] = static_cast<uint8_t>(run.start + run.count);
}

// Whether any clip object is in force: with none, no column asks.
bool clipping() {
  if (gClipState != ENABLE) return false;
  for (const Clip_Obj_TypeDef& obj : ClipObjects)
    if (obj.State == ENABLE) return true;
  return false;
}

// The trace loop and its column writer run from RAM on the chip: there a
// taken branch costs no flash wait states and no line waits for the prefetch.
// The column writer takes -O2's register allocation and block order (3-10 %
// more passes than -Os at 2 us/div), without the passes that grow it most;
// the loop -O2 too, in its source order (2 % more passes in every mode; -O2's
// block order costs 88 B more for nothing). The file's code that runs once a
// trace pays for that: it takes the firmware's code generation for size.
#if defined(__arm__)
#define TRACE_RAMFUNC [[gnu::section(".ramfunc")]]
#define TRACE_WRITER_CODE [[gnu::optimize("O2", "no-tree-pre", "no-gcse", "no-code-hoisting")]]
#define TRACE_LOOP_CODE \
  [[gnu::optimize("O2", "no-tree-pre", "no-gcse", "no-code-hoisting", "no-reorder-blocks")]]
#define TRACE_COLD_CODE                                                                \
  [[gnu::optimize("no-schedule-insns2", "no-partial-inlining", "no-caller-saves",      \
                  "no-optimize-sibling-calls", "no-tree-tail-merge", "no-shrink-wrap", \
                  "no-if-conversion")]]
#else
#define TRACE_RAMFUNC
#define TRACE_WRITER_CODE
#define TRACE_LOOP_CODE
#define TRACE_COLD_CODE
#endif

// An address the compiler must take as it is, held in a register from here
// on, rather than work it out again for every access.
template <typename T>
[[gnu::always_inline]] inline void keep_in_register(T*& p) {
#if defined(__arm__)
  asm("" : "+r"(p));
#else
  (void)p;
#endif
}

// What a column costs the chip, for the native clock, whose bus accesses are
// dearer than the chip's stores: about what the image spends on a points
// column it leaves alone (138 cycles in the still scene). The joined and
// min/max columns write several pixels each, whose dearer native stores
// already stand for most of the difference: they are charged less, which
// keeps the native rate within a fifth of the image's in every scene of the
// bench rather than at the edge of a quarter (joined was 24-25 % slower).
constexpr uint32_t kColumnWork = 130;
constexpr uint32_t kRunColumnWork = 40;

// The grid of the columns being drawn, worked out once a pass.
GridMap trace_grid;

// What every column of one trace shares, set once a trace, so that the
// column loop reads it from one place rather than from the globals: the bus
// lines and, for the data port's BSRR, each colour's two bytes with the
// clearing of the other data lines.
struct TraceState {
  GPIO_TypeDef* data;
  GPIO_TypeDef* wr;
  GPIO_TypeDef* rs;
  uint32_t wr_pin, rs_pin, clear;
  uint32_t words[6];  // the trace's colour, the grid's, the background's: high, low byte
  const uint8_t* rows;  // the grid's row bits
  uint16_t color, grid, back;  // for the 18-bit writer
  uint8_t own;     // the drawing channel's mark bit (an index)
  uint8_t other;   // the other channel's
  uint8_t others;  // every mark bit but the own one
  bool selected;   // CS is low
  bool wide;       // 18 bits a pixel
};
TraceState trace;

TRACE_COLD_CODE void begin_trace(uint8_t k, uint16_t color) {
  trace_grid.update();
  trace.data = LCD_DataPort.GPIOx;
  trace.wr = WR_LCD.GPIOx;
  trace.rs = RS_LCD.GPIOx;
  trace.wr_pin = WR_LCD.Pin;
  trace.rs_pin = RS_LCD.Pin;
  const uint32_t clear = static_cast<uint32_t>(LCD_portMask) << 16;
  trace.clear = clear;
  trace.color = color;
  trace.grid = trace_grid.grid();
  trace.back = trace_grid.back();
  uint32_t* word = trace.words;
  for (const uint16_t c : {color, trace.grid, trace.back}) {
    *word++ = clear | (c >> 8);
    *word++ = clear | (c & 0xFFu);
  }
  trace.rows = trace_grid.rows();
  trace.wide = LCD_PutPixel == LCD_PutPixel_18bpp;
  trace.own = k;
  trace.other = static_cast<uint8_t>(k ^ 1u);
  trace.others = static_cast<uint8_t>(kLcdMarkAll & ~(1u << k));
  trace.selected = false;
  // The trace writes no marks of its own pixels: the marks its columns see
  // are settled from here on.
  if (LCD_UnmarkedPixels != 0) LCD_FlushMarks();
}

// No interrupt handler touches the panel, so one chip-select frame holds
// from the first column written to the end of the trace; every row it sets
// is below 256, so the row's high byte is set there once. A trace that
// writes nothing costs no bus cycle.
void select_panel() {
  trace.selected = true;
  Set_LCD_CS();
  if (LCD_PositionHigh[0] != 0) {
    LCD_PositionHigh[0] = 0;
    lcd_write_register(0x02, 0);
  }
}

void end_trace() {
  if (trace.selected) Reset_LCD_CS();
}

bool same(Run a, Run b) { return a.start == b.start && a.count == b.count; }

// Pixels at 18 bits: rows y..end - 1 of the empty area of the column with
// grid bits `column`, and n of the trace's colour.
void wide_background(int y, int end, uint8_t column) {
  for (; y < end; ++y) lcd_pixel_18bpp((trace.rows[y] & column) != 0 ? trace.grid : trace.back);
}

void wide_paint(int n) {
  for (; n > 0; --n) lcd_pixel_18bpp(trace.color);
}

// One column's erase and draw, between begin_trace and end_trace. Where the
// old and the new run overlap or touch, a single cursor setting covers both
// and every pixel is written once, with the colour it ends up with after
// erasing then drawing; apart, the old run is erased first. A column whose
// run has not moved and that nothing else painted since is left as it is.
TRACE_RAMFUNC TRACE_WRITER_CODE [[gnu::noinline]] void write_column(uint16_t X, Run old, Run now) {
  const TraceState* tp = &trace;
  keep_in_register(tp);
  const TraceState& t = *tp;
  if (same(old, now) && (LCD_Painted[X].channels & (1u << t.own)) == 0) return;
  const int old_end = old.start + old.count, now_end = now.start + now.count;
  const int from = old.count == 0          ? now.start
                   : now.count == 0        ? old.start
                   : old.start < now.start ? old.start
                                           : now.start;
  const int to = old.count == 0      ? now_end
                 : now.count == 0    ? old_end
                 : old_end > now_end ? old_end
                                     : now_end;
  const auto first = static_cast<uint16_t>(from), last = static_cast<uint16_t>(to - 1);
  const bool painted_over = lcd_take_bit(t.own, X, first, last);
  if (old.count == 0 && now.count == 0) return;
  if (!painted_over && same(old, now)) return;
  // What the other channel or an overlay drew on these rows is gone.
  // The column's marks from one address (20 cycles a column less).
  LcdPaintMarks* mp = &LCD_Painted[X];
  const unsigned others = t.others, other_bit = t.other;
  keep_in_register(mp);
  LcdPaintMarks& m = *mp;
  m.channels = static_cast<uint8_t>(m.channels | others);
  if (first < m.low[other_bit]) m.low[other_bit] = static_cast<uint8_t>(first);
  if (last > m.high[other_bit]) m.high[other_bit] = static_cast<uint8_t>(last);
  if (first < m.low[2]) m.low[2] = static_cast<uint8_t>(first);
  if (last > m.high[2]) m.high[2] = static_cast<uint8_t>(last);
  if (!t.selected) select_panel();

  GPIO_TypeDef* const data = t.data;
  GPIO_TypeDef* const wr = t.wr;
  const uint32_t wr_pin = t.wr_pin;
  auto put = [=](uint32_t word) __attribute__((always_inline)) {
    data->BSRR = word;
    wr->BRR = wr_pin;
    wr->BSRR = wr_pin;
  };
  auto index = [&](uint32_t i) __attribute__((always_inline)) {
    t.rs->BRR = t.rs_pin;
    put(t.clear | i);
    t.rs->BSRR = t.rs_pin;
  };
  const uint16_t xh = X >> 8;
  if (xh != LCD_PositionHigh[1]) {
    LCD_PositionHigh[1] = xh;
    index(0x06);
    put(t.clear | xh);
  }
  index(0x07);
  put(t.clear | (X & 0xFFu));
  const uint8_t column = trace_grid.column(X);
  const uint8_t* const rows = t.rows;
  auto set_row = [&](int y) __attribute__((always_inline)) {
    index(0x03);
    put(t.clear | static_cast<uint32_t>(y));
    index(0x22);
  };
  auto background = [&](int y, int end) __attribute__((always_inline)) {
    if (t.wide) return wide_background(y, end, column);
    for (; y < end; ++y) {
      const bool dot = (rows[y] & column) != 0;
      put(dot ? t.words[2] : t.words[4]);
      put(dot ? t.words[3] : t.words[5]);
    }
  };
  auto paint = [&](int n) __attribute__((always_inline)) {
    if (t.wide) return wide_paint(n);
    for (; n > 0; --n) {
      put(t.words[0]);
      put(t.words[1]);
    }
  };
  // Apart, the old run is erased from its own row setting first, then the
  // new one painted from a second. Overlapping or touching, one row setting
  // covers both: each row written once, with what it ends up with.
  const bool apart = old.count != 0 && now.count != 0 && (old.start > now_end || now.start > old_end);
  const int start = apart ? now.start : from, end = apart ? now_end : to;
  bool erase_first = now.count == 0 || apart;
  // One run of rows: background y..below - 1, n painted, background
  // above..top - 1.
  int y = start, below = now.start, n = now.count, above = now_end, top = end;
  if (erase_first) {
    y = old.start;
    below = old_end;
    n = 0;
    above = top = 0;
  }
  for (;;) {
    set_row(y);
    background(y, below);
    paint(n);
    background(above, top);
    if (!erase_first || now.count == 0) break;
    erase_first = false;
    y = start;
    below = now.start;
    n = now.count;
    above = now_end;
    top = end;
  }
}

// The run column c holds, as the last drawing stored it. A record filled
// from outside (the preferences load sets every row to 120) reads as its
// first pixel.
[[gnu::always_inline]] inline Run stored_run(const CH_INFO& ch, int c, int hi) {
  const uint16_t start = ch.visDATA[2 * c + 1];
  uint16_t count = static_cast<uint16_t>(ch.visDATA[2 * c] - start);
  if (count == 0 || start + count > hi + 1) count = 1;
  return {start, count};
}

// The trace loop's modes: the three drawing modes, and the erasing of what
// the current mode drew.
constexpr unsigned kErase = 3;

// Columns first..last of the channel's trace, one loop for every mode:
// points (visDATA[i] the row of column i), joined (column i joins samples i
// and i + 1), min/max (column c a bar of samples 2c and 2c + 1, the read-out
// putting the larger at the odd index; a column where it does not shows
// nothing), or erasing. Runs of the joined and min/max modes are stored as
// they were drawn, so that only a run that was visible is erased.
TRACE_RAMFUNC TRACE_LOOP_CODE void trace_columns(CH_INFO& ch, unsigned mode, int first, int last,
                                                 bool clip) {
  const int lo = lowest_row(), hi = highest_row(), position = ch.Position;
  auto clamp = [=](int8_t sample) __attribute__((always_inline)) {
    int r = position + sample;
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return r;
  };
  const unsigned drawn = mode == kErase ? InterpolationMODE : mode;
  const auto x0 = static_cast<uint16_t>(leftLimit + 1);
  int row = clamp(ch.DATA[0]);  // the joined mode's left end
  for (int i = first; i <= last; ++i) {
    const auto X = static_cast<uint16_t>(x0 + i);
    Run old = {0, 0}, now = {0, 0};
    if (drawn == 0) {
      // A row outside the band was never drawn (the records start at row
      // 0): whatever lies there is left alone.
      const uint8_t was = ch.visDATA[i];
      if (was >= lo && was <= hi && !(clip && Verify_Clip_Point(X, was) == SET)) old = {was, 1};
    } else if (ch.OldData_PointsFlag[i] == ENABLE) {
      // No clip test: a run was only ever drawn where it was visible.
      old = stored_run(ch, i, hi);
    }
    switch (mode) {
      case 0: {
        const auto r = static_cast<uint8_t>(clamp(ch.DATA[i]));
        ch.visDATA[i] = r;
        now = {r, static_cast<uint16_t>(clip && Verify_Clip_Point(X, r) == SET ? 0 : 1)};
        break;
      }
      case 1: {
        const int next = clamp(ch.DATA[i + 1]);
        now = joining_run(row, next);
        if (clip) now = visible_part(X, now, true);
        row = next;
        break;
      }
      case 2: {
        const auto upper = static_cast<uint8_t>(clamp(ch.DATA[2 * i + 1]));
        const auto lower = static_cast<uint8_t>(clamp(ch.DATA[2 * i]));
        ch.visDATA[2 * i + 1] = upper;
        ch.visDATA[2 * i] = lower;
        if (upper >= lower) {
          now = joining_run(lower, upper);
          if (clip) now = visible_part(X, now, true);
        }
        break;
      }
      default:
        break;
    }
    if (mode != kErase) Platform_Work(mode == 0 ? kColumnWork : kRunColumnWork);
    write_column(X, old, now);
    if (mode == kErase) {
      LCD_MarkArea(X, 0, X, 255);
      ch.OldData_PointsFlag[i] = DISABLE;
    } else if (mode != 0) {
      if (now.count == 0) {
        ch.OldData_PointsFlag[i] = DISABLE;
      } else {
        store_run(ch, i, now);
        ch.OldData_PointsFlag[i] = ENABLE;
      }
    }
  }
}

// The channel's mark bit (an index), and the marks of all its columns set
// when it draws in another colour or mode than last time (its old pixels are
// then no longer what an unchanged run would paint).
uint8_t trace_owner(const CH_INFO& ch, uint8_t mode) {
  static uint16_t drawn_color[2];
  static uint8_t drawn_mode[2] = {0xFF, 0xFF};
  const uint8_t k = &ch == &INFO_B ? 1 : 0;
  if (drawn_color[k] != ch.Color || drawn_mode[k] != mode) {
    drawn_color[k] = ch.Color;
    drawn_mode[k] = mode;
    LCD_MarkArea(0, 0, kLcdColumns - 1, 255, static_cast<uint8_t>(1u << k));
  }
  return k;
}

// A whole trace of pINFO's channel in `mode`; the joined mode draws one
// column more than the others.
TRACE_COLD_CODE void draw_trace(uint8_t mode) {
  CH_INFO& ch = *pINFO;
  if (mode != 1) LCD_SetGraphicsColor(ch.Color);
  const uint8_t k = trace_owner(ch, mode);
  const bool clip = clipping();
  begin_trace(k, ch.Color);
  trace_columns(ch, mode, 0, trace_span() - (mode == 1 ? 2 : 3), clip);
  end_trace();
}

TRACE_COLD_CODE void process_channel(const gChannel_MODE& channel, uint8_t number,
                                     bool may_capture) {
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
TRACE_COLD_CODE void Data_Reprocessing(void) {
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

void InterpolationNONE(void) { draw_trace(0); }

void InterpolationLINEAR(void) { draw_trace(1); }

void MIN_MAX_MODEfunc(void) { draw_trace(2); }

TRACE_COLD_CODE void Clear_OLD_DataCH_ON_SCREEN(uint8_t channel, uint16_t X0, uint16_t X1) {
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
  // for every bit: what either channel or an overlay drew there may be gone.
  const bool clip = clipping();
  begin_trace(channel, ch.Color);
  trace_columns(ch, kErase, first, last, clip);
  end_trace();
  pINFO = saved;
}
