// Bus stores per pass of Processing_CH_A + Processing_CH_B on a fixed
// two-channel scene: two overlapping sines of a few divisions at 250 ns/div,
// its magnified settings and 1 ms/div, in every drawing mode those time
// bases offer; triggered (the same picture every pass), triggered with the
// trigger point wandering by one sample, and free running (the traces move
// from pass to pass, as captures at arbitrary phases do).
//
// Each scene runs twice on a fresh board: with the per-call drawing as first
// written (bench/processing_reference.cpp) and with the firmware's. The
// samples are the same in both runs and every screen after every pass must be
// the same; the program fails otherwise. The samples are put into DATA as the
// read-out would leave them (25 steps per division, the minimum and maximum
// of each column's interval in mode 2, magnified in place by Data_Reprocessing)
// and the passes run in hold, so the counts are the drawing's alone; the
// capture and read-out, the same for both, are counted on their own at the
// end, on the CPLD model.
//
// The floor of a pass is what the pixels that differ between its screen and
// the previous one cost at the least: one chip-select frame (2 stores) and
// one write position (21 stores: three index writes of 5 and two bytes of 3,
// the high bytes already in place) for each column with a change, 13 stores
// (one index, one byte, the pixel-memory index) for each further run of
// changed pixels in that column, and 6 stores (two bytes) for each changed
// pixel. Each scene prints its stores a pass against that floor. The figures
// repeats the counts for scripts (scripts/bench-report.sh), as JSON with --json FILE.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Clip.h"
#include "bench_json.h"
#include "EPM570.h"
#include "Processing_and_output.h"
#include "host_glue.h"
#include "hx8352.h"
#include "init.h"
#include "main.h"
#include "platform/periph.h"
#include "processing_reference.h"
#include "bench_json.h"
#include "board/scope_board.h"
#include "systick.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrames = 12;

struct Sine {
  double freq_hz;
  double divisions;   // peak to peak
  double phase_step;  // per free-running frame, in periods
};

struct Scene {
  const char* name;
  const char* key;  // in the report lines
  uint32_t decimation;
  uint8_t scale;
  std::vector<uint8_t> modes;
  Sine a, b;
  bool window = false;  // a menu window registered over part of the traces
};

const Scene kScenes[] = {
    {"250 ns/div", "250ns", 0, 1, {0, 1}, {1.0e6, 3, 0.173}, {2.5e6, 4, 0.291}},
    {"125 ns/div (x2)", "125ns_x2", 0, 2, {0, 1}, {1.0e6, 3, 0.173}, {2.5e6, 4, 0.291}},
    {"50 ns/div (x5)", "50ns_x5", 0, 5, {0, 1}, {1.0e6, 3, 0.173}, {2.5e6, 4, 0.291}},
    {"25 ns/div (x10)", "25ns_x10", 0, 10, {0, 1}, {1.0e6, 3, 0.173}, {2.5e6, 4, 0.291}},
    {"1 ms/div", "1ms", 3999, 1, {0, 1, 2}, {1000.0, 3, 0.173}, {400.0, 4, 0.291}},
    {"1 ms/div, window",
     "1ms_window",
     3999,
     1,
     {0, 1, 2},
     {1000.0, 3, 0.173},
     {400.0, 4, 0.291},
     true},
};

const char* const kModeNames[] = {"points", "joined", "min/max"};
const char* const kModeKeys[] = {"points", "joined", "minmax"};

void bring_up_lcd() {
  SystemInit();
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC,
                         ENABLE);
  delay_init();
  LCD_PinsInit();
  LCD_Init();
  LCD_Set_ColorBitDepth(16);
  LCD_Change_Direction(0);
}

// The screen background and the empty trace area with its grid.
void paint_empty_screen() {
  LCD_FillScreen(globalBackColor);
  const int x0 = leftLimit + 1, x1 = rightLimit - 1, y0 = lowerLimit + 1, y1 = upperLimit - 1;
  LCD_SetArea(x0, y0, x1, y1);
  Set_LCD_CS();
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) LCD_PutPixel(Verify_Grid_Match(x, y));
  Reset_LCD_CS();
  LCD_SetFullScreen();
}

// How the captures line up from pass to pass.
enum class Capture { Triggered, Jitter, Free };
const char* const kCaptureNames[] = {"trig", "trig+-1", "free"};
const char* const kCaptureKeys[] = {"trig", "jitter", "free"};

// The figures for --json FILE: "<subject...> <name>" and the value.
std::vector<std::pair<std::string, double>> g_report;

void report(const std::string& subject, const char* name, double value) {
  g_report.emplace_back(subject + " " + name, value);
}
Capture g_capture = Capture::Triggered;
double g_point_s = 10e-9;

int8_t sample(const Sine& s, int frame, double t) {
  double shift = 0;  // in periods
  if (g_capture == Capture::Free) shift = s.phase_step * frame;
  // A triggered capture whose trigger point wanders by one sample.
  if (g_capture == Capture::Jitter) shift = ((frame * 7) % 3 - 1) * g_point_s * s.freq_hz;
  const double phase = 2 * kPi * (s.freq_hz * t + shift);
  return static_cast<int8_t>(std::lround(s.divisions * 25 / 2 * std::sin(phase)));
}

// DATA as the read-out (and, magnified, Data_Reprocessing) leaves it.
void fill_samples(const Scene& scene, uint8_t mode, int frame, uint8_t channel) {
  const Sine& s = channel == 0 ? scene.a : scene.b;
  change_CH_INFO(channel);
  int8_t* data = pINFO->DATA;
  std::memset(data, 0, sizeof pINFO->DATA);
  const double point = 10e-9 * (scene.decimation + 1);
  g_point_s = point;
  const int N = rightLimit - leftLimit;
  if (mode == 2) {
    for (int c = 0; c <= N - 3; ++c) {
      int lo = 127, hi = -128;
      for (int k = 0; k <= 64; ++k) {
        const int v = sample(s, frame, (c + k / 64.0) * point);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
      }
      data[2 * c] = static_cast<int8_t>(lo);
      data[2 * c + 1] = static_cast<int8_t>(hi);
    }
    return;
  }
  const int K = (N - 1) / scene.scale;
  for (int k = 0; k <= K; ++k) data[k] = sample(s, frame, k * point);
  Swip_Scale = scene.scale;
  if (scene.scale > 1) Data_Reprocessing();
}

constexpr double kFrameStores = 2, kCursorStores = 21, kRowStores = 13, kPixelStores = 6;

// The least stores that turn screen `from` into screen `to` (see above).
double floor_stores(const board::Framebuffer& from, const board::Framebuffer& to) {
  double stores = 0;
  for (int x = 0; x < board::Framebuffer::kWidth; ++x) {
    int runs = 0;
    bool in_run = false;
    for (int y = 0; y < board::Framebuffer::kHeight; ++y) {
      const bool changed = from.at(x, y) != to.at(x, y);
      if (changed) stores += kPixelStores;
      if (changed && !in_run) ++runs;
      in_run = changed;
    }
    if (runs > 0) stores += kFrameStores + kCursorStores + kRowStores * (runs - 1);
  }
  return stores;
}

struct Result {
  uint64_t first = 0;   // stores of the first pass (nothing to erase yet)
  uint64_t steady = 0;  // stores of the later passes, summed
  uint64_t pixels = 0;  // pixels of the later passes, summed
  std::vector<board::Framebuffer> screens;
  size_t complaints = 0;
};

void reset_channels() {
  for (CH_INFO* ch : {&INFO_A, &INFO_B}) {
    std::memset(ch->DATA, 0, sizeof ch->DATA);
    std::memset(ch->visDATA, 0, sizeof ch->visDATA);
    for (FunctionalState& f : ch->OldData_PointsFlag) f = DISABLE;
  }
  INFO_A.Position = 140;
  INFO_B.Position = 120;
}

Result run(const Scene& scene, uint8_t mode, void (*draw)(void)) {
  board::ScopeBoard b;
  glue::attach(b);
  bring_up_lcd();
  paint_empty_screen();
  reset_channels();
  if (scene.window) {
    LCD_ClearArea(250, 100, 380, 200, 0x07E0);
    Set_New_ClipObject(250, 100, 380, 200, IN_OBJECT, 1);
  }
  gChannel_A.EN = gChannel_B.EN = 1;
  pnt_gOSC_MODE->oscSweep = scene.decimation;
  pnt_gOSC_MODE->Condition = 0;
  InterpolationMODE = mode;
  changeInterpolation(mode);
  InterpolationMODEfunc = draw;
  Result r;
  for (int frame = 0; frame < kFrames; ++frame) {
    fill_samples(scene, mode, frame, 0);
    fill_samples(scene, mode, frame, 1);
    const uint64_t s0 = b.stores(), p0 = b.lcd().pixels();
    Processing_CH_A();
    Processing_CH_B();
    const uint64_t stores = b.stores() - s0;
    if (frame == 0) {
      r.first = stores;
    } else {
      r.steady += stores;
      r.pixels += b.lcd().pixels() - p0;
    }
    r.screens.push_back(b.lcd().framebuffer());
  }
  r.complaints = b.complaints().size();
  Clear_ClipObject(1);
  glue::detach();
  return r;
}

// Stores of one free-running capture and its read-out (Write_SRAM, Read_SRAM),
// which every running loop pass adds once for both channels.
uint64_t capture_stores(uint32_t decimation, uint8_t mode, size_t& complaints) {
  board::ScopeBoard b;
  glue::attach(b);
  bring_up_lcd();
  EPM570_Signals_Init();
  EPM570_Registers_Init();
  InterpolationMODE = mode;
  changeInterpolation(mode);
  Swip_Scale = 1;
  pnt_gOSC_MODE->oscSweep = decimation;
  Set_Decimation(decimation);
  Set_numPoints(pnt_gOSC_MODE->oscNumPoints);
  const auto deadline = b.clock().schedule_in(board::ms(500), [] { wrSRAM = 0; });
  const uint64_t s0 = b.stores();
  const bool done = Write_SRAM() == 2;
  if (done) Read_SRAM();
  const uint64_t stores = b.stores() - s0;
  b.clock().cancel(deadline);
  complaints = b.complaints().size() + (done ? 0 : 1);
  glue::detach();
  return stores;
}

void (*const kReference[])(void) = {reference::InterpolationNONE, reference::InterpolationLINEAR,
                                    reference::MIN_MAX_MODEfunc};
void (*const kFirmware[])(void) = {InterpolationNONE, InterpolationLINEAR, MIN_MAX_MODEfunc};

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "Bus stores per pass of Processing_CH_A + Processing_CH_B (drawing; mean of passes "
      "2-%d)\n\n",
      kFrames);
  std::printf("%-17s %-8s %-9s %10s %10s %8s %10s %10s %10s %6s\n", "time base", "mode",
              "capture", "stores", "floor", "/floor", "1st ref.", "px/pass", "1st pass", "same");
  int status = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const Scene& scene : kScenes) {
    for (uint8_t mode : scene.modes) {
      for (Capture capture : {Capture::Triggered, Capture::Jitter, Capture::Free}) {
        g_capture = capture;
        const Result before = run(scene, mode, kReference[mode]);
        const Result after = run(scene, mode, kFirmware[mode]);
        const bool same = before.screens == after.screens;
        const double passes = kFrames - 1;
        const double b = before.steady / passes, a = after.steady / passes;
        double floor = 0;
        for (size_t k = 1; k < after.screens.size(); ++k)
          floor += floor_stores(after.screens[k - 1], after.screens[k]);
        floor /= passes;
        char ratio[16] = "-";
        if (floor > 0) std::snprintf(ratio, sizeof ratio, "%.2f", a / floor);
        std::printf("%-17s %-8s %-9s %10.0f %10.0f %8s %10.0f %10.0f %10llu %6s\n", scene.name,
                    kModeNames[mode], kCaptureNames[static_cast<int>(capture)], a, floor, ratio,
                    b, after.pixels / passes, static_cast<unsigned long long>(after.first),
                    same ? "yes" : "NO");
        const std::string subject = std::string("drawing ") + scene.key + " " + kModeKeys[mode] +
                                    " " + kCaptureKeys[static_cast<int>(capture)];
        report(subject, "stores_per_pass", a);
        report(subject, "floor_stores_per_pass", floor);
        report(subject, "reference_stores_per_pass", b);
        report(subject, "pixels_per_pass", after.pixels / passes);
        report(subject, "first_pass_stores", static_cast<double>(after.first));
        if (!same || before.complaints != 0 || after.complaints != 0) status = 1;
        if (before.complaints != 0 || after.complaints != 0)
          std::printf("  board complaints: %zu before, %zu after\n", before.complaints,
                      after.complaints);
      }
    }
  }
  std::printf("\nCapture and read-out, once per running loop pass for both channels:\n");
  const struct {
    const char* name;
    const char* key;
    uint32_t decimation;
    uint8_t mode;
  } captures[] = {{"250 ns/div, modes 0 and 1", "250ns", 0, 0},
                  {"1 ms/div, modes 0 and 1 (every other pair passed over)", "1ms", 3999, 0},
                  {"1 ms/div, mode 2 (777 samples)", "1ms_minmax", 3999, 2}};
  for (const auto& c : captures) {
    size_t complaints = 0;
    const uint64_t stores = capture_stores(c.decimation, c.mode, complaints);
    std::printf("  %-56s %8llu stores\n", c.name, static_cast<unsigned long long>(stores));
    report(std::string("capture ") + c.key, "stores", static_cast<double>(stores));
    if (complaints != 0) {
      std::printf("  board complaints or no capture: %zu\n", complaints);
      status = 1;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "\n(stores: the drawing's bus stores a pass; floor: the least stores for the pixels that "
      "changed, see the top of bench/processing_bench.cpp; 1st ref.: the first version of the "
      "drawing, whose screens every pass must match; px/pass: pixels written; wall time %.1f "
      "s)\n\n",
      wall);
  report("all", "ok", status == 0 ? 1 : 0);
  if (!bench::write_figures(bench::json_path(argc, argv), "processing", g_report)) status = 1;
  if (status != 0) std::printf("FAILED: the screens or the board disagree\n");
  return status;
}
