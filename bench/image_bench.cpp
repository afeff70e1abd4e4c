// The flash image on the emulator, scene by scene, with the native build's
// rate beside it. Every scene starts from the calibrated scope's EEPROM record
// (tests/suite/scenes/calibrated.eeprom) with the scene's time base and
// drawing mode written into it, runs a zelvik3-sim script and proves at its
// end that it showed what it names: the time-base button's label and the
// CPLD's decimation registers, both channels' V/div rows, the drawing mode,
// the sync mode, the measurement panel and RUN or HOLD, read from the image's
// memory and the CPLD model, and the same from the native build's globals
// after its run. A scene that did not get there fails the bench.
//
// The signals fill the screen: a sine of about six divisions on each channel
// (6 Vpp at 1 V/div on A, 12 Vpp at 2 V/div on B), four divisions a period on
// A and a quarter faster on B, so that every column of both traces moves.
// The NORM scene triggers on a 1 kHz sine at 2 us/div; the panel scene shows
// the measurements at 200 us/div. The still picture (held) keeps the light
// signals of old.
//
// Per scene, over its last kMeasureSeconds: passes a second in virtual time
// at 72 MHz, from the first to the last pass begun in the window (whole
// passes over their own span: a count over the window would move in steps of
// 1 / kMeasureSeconds, a third of a pass at the slow time bases); the capture
// bound (the front end's settling, the capture's points at the sample period,
// and under NORM one period of the trigger signal); the LCD floor (the fewest
// write strobes that repaint the pixels that changed between two passes, from
// the panel's pixels at each pass's start); the pass against the larger of
// the two; instructions, estimated cycles and bus accesses a pass; LCD bus
// stores a pass (counted at the pins); the drawing's cycles per drawn column
// and channel; where the cycles go; the native build's passes a second (its
// own clock) in a child process.
// Counts first, then "report image SCENE FIGURE N" lines, and with --json FILE
// the same as JSON for scripts/bench-report.sh.
//
//   zelvik3_bench_image [Zelvik3.elf] [--json FILE] [SCENE...]
//       (default image: $ZELVIK3_IMAGE, else the target build's)
#include <cxxabi.h>
#include <stddef.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.h"
#include "expect.h"
#include "image_runner.h"
#include "model_hooks.h"
#include "Processing_and_output.h"
#include "bench_image.h"
#include "bench_json.h"
#include "gInterface_MENU.h"
#include "main.h"
#include "native_cpu.h"
#include "platform_backend/reg.h"
#include "prefs_record.h"
#include "board/scope_board.h"
#include "script.h"
#include "timeline.h"

namespace {

constexpr double kMeasureSeconds = 3.0;

enum class Kind : uint8_t { Free, Norm, Panel, Still };

struct Scene {
  const char* key;
  const char* label;
  uint8_t sweep;  // time-base index in the record
  uint8_t mode;   // 0 points, 1 joined, 2 min/max
  const char* sweep_text;
  Kind kind;
  double goal;  // passes/s; 0: a share of the capture bound (or, still, LCD stores)
  double div_seconds;  // the time base's division
};

constexpr double k250ns = 250e-9, k2us = 2e-6, k20us = 20e-6, k200us = 200e-6, k1ms = 1e-3;
const Scene kScenes[] = {
    {"250ns_points", "250 ns/div, points", 0, 0, "250ns/Div", Kind::Free, 300, k250ns},
    {"250ns_joined", "250 ns/div, joined", 0, 1, "250ns/Div", Kind::Free, 240, k250ns},
    {"250ns_minmax", "250 ns/div, min/max", 0, 2, "250ns/Div", Kind::Free, 240, k250ns},
    {"2us_points", "2 us/div, points", 3, 0, "2us/Div", Kind::Free, 300, k2us},
    {"2us_joined", "2 us/div, joined", 3, 1, "2us/Div", Kind::Free, 240, k2us},
    {"2us_minmax", "2 us/div, min/max", 3, 2, "2us/Div", Kind::Free, 240, k2us},
    {"20us_points", "20 us/div, points", 6, 0, "20us/Div", Kind::Free, 300, k20us},
    {"20us_joined", "20 us/div, joined", 6, 1, "20us/Div", Kind::Free, 240, k20us},
    {"20us_minmax", "20 us/div, min/max", 6, 2, "20us/Div", Kind::Free, 240, k20us},
    {"200us_points", "200 us/div, points", 9, 0, "200us/Div", Kind::Free, 180, k200us},
    {"200us_joined", "200 us/div, joined", 9, 1, "200us/Div", Kind::Free, 160, k200us},
    {"200us_minmax", "200 us/div, min/max", 9, 2, "200us/Div", Kind::Free, 160, k200us},
    {"1ms_points", "1 ms/div, points", 11, 0, "1ms/Div", Kind::Free, 0, k1ms},
    {"1ms_joined", "1 ms/div, joined", 11, 1, "1ms/Div", Kind::Free, 0, k1ms},
    {"1ms_minmax", "1 ms/div, min/max", 11, 2, "1ms/Div", Kind::Free, 0, k1ms},
    {"2ms_points", "2 ms/div, points", 12, 0, "2ms/Div", Kind::Free, 0, 2 * k1ms},
    {"5ms_points", "5 ms/div, points", 13, 0, "5ms/Div", Kind::Free, 0, 5 * k1ms},
    {"norm_2us", "NORM trigger, 1 kHz at 2 us/div, points", 3, 0, "2us/Div", Kind::Norm, 250, k2us},
    {"panel_200us", "measurement panel, 200 us/div, points", 9, 0, "200us/Div", Kind::Panel, 180,
     k200us},
    {"still", "still picture: 250 ns/div, points, held", 0, 0, "250ns/Div", Kind::Still, 0, k250ns},
};
// Slower time bases are held to this share of the capture bound.
constexpr double kBoundShare = 0.97;
// The front end's settling before a capture (the capture-ahead wait's floor).
constexpr double kSettleSeconds = 1e-3;
constexpr double kNormHz = 1000;

// Record fields (EEPROM addresses).
constexpr int kInterpolationAddress = 52, kSweepAddress = 55;

std::string seed_for(const std::vector<uint8_t>& calibrated, const Scene& s,
                     const std::string& dir) {
  std::vector<uint8_t> bytes = calibrated;
  bytes.resize(board::Eeprom::kSize, 0xFF);
  bytes[kInterpolationAddress] = s.mode;
  bytes[kSweepAddress] = s.sweep;
  support::seal_record(bytes.data() + support::kRecordCopies[0]);
  const std::string path = dir + "/" + s.key + ".eeprom";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The keys start on MENU: n steps right, each with its pause.
std::string rights(int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += "press right\nwait 150ms\n";
  return keys;
}

std::string signals(const Scene& s) {
  if (s.kind == Kind::Still) return "signal a sine 1k 3\nsignal b square 2.5k 2\n";
  if (s.kind == Kind::Norm) return "signal a sine 1k 6\nsignal b sine 1.25k 12\n";
  const double hz = 1.0 / (4 * s.div_seconds);
  char text[128];
  std::snprintf(text, sizeof text, "signal a sine %.0f 6\nsignal b sine %.0f 12\n", hz,
                1.25 * hz);
  return text;
}

// The start-up (self-test, the record's load, the main screen) takes some 6 s.
// RUN/HOLD is seven steps right (Down holds), the sync mode four (OK: NORM),
// MEAS six (OK shows the panel).
std::string script_for(const Scene& s) {
  std::string script = signals(s) + "wait 7s\n";
  if (s.kind == Kind::Still) script += rights(7) + "press down\nwait 950ms\n";
  if (s.kind == Kind::Norm) script += rights(4) + "press ok\nwait 950ms\n";
  if (s.kind == Kind::Panel) script += rights(6) + "press ok\nwait 950ms\n";
  return script + "wait 3s\n";
}

double script_seconds(const Scene& s) {
  const double keys[] = {0, 4 * 0.15 + 0.95, 6 * 0.15 + 0.95, 7 * 0.15 + 0.95};
  return 10.0 + keys[static_cast<int>(s.kind)];
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

// LCD bus stores from the pins, an upper bound: a byte takes four stores
// through lcd_write_byte (data lines low, ones high, WR low, WR high) and
// three through the trace writer, each RS or CS edge one.
struct LcdStores {
  uint64_t bytes = 0, edges = 0;
  uint64_t stores() const { return 4 * bytes + edges; }
  void attach(board::ScopeBoard& b) {
    b.gpioc().on_change(2, [this](bool high) { bytes += high ? 1 : 0; });
    b.gpioc().on_change(1, [this](bool) { ++edges; });
    b.gpioc().on_change(0, [this](bool) { ++edges; });
  }
};

// The LCD floor: the fewest write strobes that repaint the pixels that changed
// between the starts of two passes. Changed pixels are taken as the vertical
// runs of a column, as the trace writer streams them: a run costs its cursor
// (X low and Y low with their indices and the memory index, 5 strobes; 3 when
// only Y moves, within the column of the run before; 2 more when X's high
// byte changes) and 2 strobes a pixel. Counted from the panel's pixels, the
// pass boundaries from `passes` (the count of passes begun).
class LcdFloor {
 public:
  using Width = board::Framebuffer;
  void attach(board::ScopeBoard& b, std::function<uint64_t()> passes) {
    passes_ = std::move(passes);
    start_ = cur_ = b.lcd().framebuffer().pixels;
    b.lcd().on_pixel([this](int x, int y, uint16_t c) {
      const uint64_t n = passes_();
      if (n != pass_) boundary(n);
      cur_[static_cast<size_t>(y) * Width::kWidth + x] = c;
    });
  }
  // Counts only from now on.
  void open() { counting_ = true; }
  double strobes_per_pass() const { return passes_counted_ ? strobes_ / passes_counted_ : 0; }
  double pixels_per_pass() const { return passes_counted_ ? pixels_ / passes_counted_ : 0; }

 private:
  void boundary(uint64_t n) {
    if (counting_ && n == pass_ + 1) {
      int last_x = -1;
      for (int x = 0; x < Width::kWidth; ++x) {
        for (int y = 0; y < Width::kHeight;) {
          const size_t i = static_cast<size_t>(y) * Width::kWidth + x;
          if (start_[i] == cur_[i]) {
            ++y;
            continue;
          }
          int len = 0;
          while (y < Width::kHeight && start_[static_cast<size_t>(y) * Width::kWidth + x] !=
                                           cur_[static_cast<size_t>(y) * Width::kWidth + x]) {
            ++len;
            ++y;
          }
          strobes_ += (x == last_x ? 3 : 5) + ((last_x >> 8) != (x >> 8) ? 2 : 0) + 2.0 * len;
          pixels_ += len;
          last_x = x;
        }
      }
      ++passes_counted_;
    }
    start_ = cur_;
    pass_ = n;
  }
  std::function<uint64_t()> passes_;
  std::vector<uint16_t> start_, cur_;
  uint64_t pass_ = 0;
  bool counting_ = false;
  double strobes_ = 0, pixels_ = 0, passes_counted_ = 0;
};

// One strobe at the fewest stores the bus allows (the data byte, WR low, WR
// high), each a store of the cycle model's 2 cycles.
constexpr double kCyclesPerStrobe = 3 * 2;
constexpr double kCpuHz = 72e6;

// The functions of the trace drawing, whose own cycles are the drawing's:
// the column loops and everything they call for each column.
bool drawing_function(const std::string& name) {
  static const char* const kParts[] = {
      "rewrite_column", "erase_stream", "store_run",   "erasable_point",  "clamped_row",
      "write_column",   "trace_columns", "draw_trace",  "begin_trace",     "end_trace",
      "select_panel",   "visible_part",  "wide_",
      "LcdStream::",    "Interpolation", "MIN_MAX_MODEfunc", "process_channel", "Verify_Grid_Match",
      "LCD_MarkRows",   "Clear_OLD_DataCH", "Data_Reprocessing", "Processing_CH", "Clip_"};
  for (const char* part : kParts)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

struct Figures {
  double instructions = 0, cycles = 0, accesses = 0, passes_per_s = 0, lcd_stores = 0, speed = 0;
  double native_passes_per_s = -1, capture_limit = 0;
  double bound_ms = 0, floor_strobes = 0, floor_pixels = 0, floor_ms = 0, ratio = 0;
  double drawing_share = 0, cycles_per_column = 0;
  int channels = 0;
  std::vector<std::pair<double, std::string>> top;
  uint32_t stack = 0;
  std::string proof;
  bool proved = false, ok = false;
};

// A 24-bit CPLD setting, low byte first from register `first`: the decimation
// at 0, the points of a capture at 5.
uint32_t cpld_setting(const board::Cpld& cpld, int first) {
  return cpld.reg(first) | cpld.reg(first + 1) << 8 | cpld.reg(first + 2) << 16;
}

// What the scope shows at the end of a scene.
struct Shown {
  std::string time_base, vdiv_a, vdiv_b;
  uint32_t decimation = 0, table = 0;  // the CPLD's, and the time base's entry + 0
  uint8_t div_a = 0, div_b = 0, mode = 0, sync = 0, condition = 0, meas = 0;
  bool found = true;
};

// Whether `shown` is scene `s`; the findings go to `out`.
bool reached(const Scene& s, const Shown& shown, std::string& out) {
  bool ok = true;
  auto need = [&](bool cond, const std::string& what) {
    out += what + (cond ? "" : " (WRONG)") + "; ";
    ok = ok && cond;
  };
  need(shown.time_base == s.sweep_text, "time base \"" + shown.time_base + "\"");
  need(shown.decimation + 1 == shown.table, "CPLD decimation " + std::to_string(shown.decimation));
  need(shown.div_a == 6 && shown.div_b == 7,
       "V/div \"" + shown.vdiv_a + "\" \"" + shown.vdiv_b + "\"");
  static const char* const kModes[] = {"points", "joined", "min/max"};
  need(shown.mode == s.mode, std::string("mode ") + (shown.mode < 3 ? kModes[shown.mode] : "?"));
  static const char* const kSync[] = {"NONE", "NORM", "SING"};
  need(shown.sync == (s.kind == Kind::Norm ? 1 : 0),
       std::string("sync ") + (shown.sync < 3 ? kSync[shown.sync] : "?"));
  need(shown.meas == (s.kind == Kind::Panel ? 1 : 0),
       shown.meas ? "measurement panel" : "no measurement panel");
  need(shown.condition == (s.kind == Kind::Still ? 0 : 1), shown.condition == 0 ? "HOLD" : "RUN");
  need(shown.found, "symbols found");
  return ok;
}

// The same from the native build's own globals (in the child that ran it).
Shown shown_natively(const Scene& s, board::ScopeBoard& board) {
  Shown v;
  v.time_base = btnSWEEP.Text;
  v.vdiv_a = btnVDIV_A.Text;
  v.vdiv_b = btnVDIV_B.Text;
  v.decimation = cpld_setting(board.cpld(), 0);
  v.table = sweep_coff[s.sweep];
  v.div_a = INFO_A.Div;
  v.div_b = INFO_B.Div;
  v.mode = InterpolationMODE;
  v.sync = gOSC_MODE.oscSync;
  v.condition = gOSC_MODE.Condition;
  v.meas = gOSC_MODE.autoMeasurments;
  return v;
}

// The same from the image's memory, by its symbols.
class ImageMemory {
 public:
  ImageMemory(const emu::ElfImage& image, const emu::ImageRunner& runner)
      : image_(image), runner_(runner) {}

  Shown shown(const Scene& s, board::ScopeBoard& board) {
    Shown v;
    v.time_base = text_at(word("btnSWEEP", 16));
    v.vdiv_a = text_at(word("btnVDIV_A", 16));
    v.vdiv_b = text_at(word("btnVDIV_B", 16));
    v.decimation = cpld_setting(board.cpld(), 0);
    v.table = word("sweep_coff", 4u * s.sweep);
    v.div_a = byte("INFO_A", 3);
    v.div_b = byte("INFO_B", 3);
    v.mode = byte("InterpolationMODE", 0);
    v.sync = byte("gOSC_MODE", 8);
    v.condition = byte("gOSC_MODE", 13);
    v.meas = byte("gOSC_MODE", 12);
    v.found = found_;
    return v;
  }

 private:
  uint32_t address(const char* name) {
    const emu::Symbol* sym = image_.find(name);
    if (!sym) found_ = false;
    return sym ? sym->address : 0;
  }
  uint32_t word(const char* name, uint32_t offset) {
    uint32_t v = 0;
    if (!runner_.read_memory(address(name) + offset, &v, 4)) found_ = false;
    return v;
  }
 public:
  uint8_t byte_of(const char* name, uint32_t offset) { return byte(name, offset); }
  int word16_of(const char* name) {
    uint16_t v = 0;
    if (!runner_.read_memory(address(name), &v, 2)) found_ = false;
    return v;
  }

 private:
  uint8_t byte(const char* name, uint32_t offset) {
    uint8_t v = 0;
    if (!runner_.read_memory(address(name) + offset, &v, 1)) found_ = false;
    return v;
  }
  std::string text_at(uint32_t a) {
    std::string s;
    char c = 0;
    while (s.size() < 16 && runner_.read_memory(a + static_cast<uint32_t>(s.size()), &c, 1) &&
           c != '\0')
      s += c;
    return s;
  }
  const emu::ElfImage& image_;
  const emu::ImageRunner& runner_;
  bool found_ = true;
};

bool start_timeline(board::ScopeBoard& board, sim::ModelHooks& hooks, sim::Timeline& timeline,
                    const Scene& s, const std::string& seed) {
  sim::ParsedScript script = sim::parse_script(script_for(s));
  if (script.error) {
    std::printf("  bad scene script: %s\n", script.error->describe().c_str());
    return false;
  }
  if (std::string e = hooks.open_eeprom_image(seed); !e.empty()) {
    std::printf("  %s\n", e.c_str());
    return false;
  }
  if (auto missing = timeline.check(script.commands)) {
    std::printf("  %s\n", missing->describe().c_str());
    return false;
  }
  timeline.schedule(std::move(script.commands), true);
  return true;
}

// The passes begun since open(): the first and the last seen with their
// times, for the rate of the whole passes between them.
class PassSpan {
 public:
  void open(uint64_t passes) {
    at_open_ = passes;
    first_ = last_ = 0;
    first_time_ = last_time_ = 0;
  }
  void see(uint64_t passes, board::Time now) {
    if (passes == at_open_ || passes == last_) return;
    if (first_ == 0) {
      first_ = passes;
      first_time_ = now;
    }
    last_ = passes;
    last_time_ = now;
  }
  // Passes a second, or -1 with fewer than two passes begun.
  double rate() const {
    if (first_ == 0 || last_ == first_ || last_time_ <= first_time_) return -1;
    return static_cast<double>(last_ - first_) * board::kUnitsPerSecond /
           static_cast<double>(last_time_ - first_time_);
  }

 private:
  uint64_t at_open_ = 0, first_ = 0, last_ = 0;
  board::Time first_time_ = 0, last_time_ = 0;
};

// How often the native child looks at its pass count: under 1 % of the fastest
// pass, a 300,000th of the window.
constexpr board::Time kNativeTick = board::us(10);

// The native build on the same scene, in a child (the firmware's globals
// start fresh in each): passes a second over the same window, or -1 when it
// did not run or did not reach the scene (its proof printed).
double native_rate(const Scene& s, const std::string& seed) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  std::fflush(stdout);  // else the child's output repeats what is buffered
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fd[0]);
    static board::ScopeBoard board;
    static sim::ModelHooks hooks(board);
    static sim::Timeline timeline(board, hooks, std::filesystem::temp_directory_path().string());
    if (!start_timeline(board, hooks, timeline, s, seed)) _exit(3);
    // The passes begun in the window, each seen within kNativeTick of its
    // start (the native loop has no hook of its own at a pass).
    static PassSpan passes;
    static std::function<void()> watch;
    watch = [&] {
      passes.see(platform::host::loop_passes, board.clock().now());
      board.clock().schedule_in(kNativeTick, watch);
    };
    // The window's start: the script's length less the window.
    const double seconds = script_seconds(s) - kMeasureSeconds;
    board.clock().schedule_in(static_cast<board::Time>(seconds * board::kUnitsPerSecond), [&] {
      passes.open(platform::host::loop_passes);
      watch();
    });
    board.set_end_handler([&](int, const std::string&) {
      std::string proof;
      const bool proved = reached(s, shown_natively(s, board), proof);
      std::printf("  native proof: %s%s\n", proof.c_str(), proved ? "reached" : "NOT REACHED");
      std::fflush(stdout);
      const double rate = proved ? passes.rate() : -1;
      if (write(fd[1], &rate, sizeof rate) != sizeof rate) _exit(4);
      _exit(0);
    });
    sim::run_native_firmware(board);
  }
  close(fd[1]);
  double rate = -1;
  if (read(fd[0], &rate, sizeof rate) != sizeof rate) rate = -1;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return rate;
}

bool run_scene(const emu::ElfImage& image, const Scene& scene, const std::string& seed,
               Figures& fig) {
  std::printf("\n== %s (%s)\n", scene.label, scene.key);
  board::ScopeBoard board;
  sim::ModelHooks hooks(board);
  sim::Timeline timeline(board, hooks, std::filesystem::temp_directory_path().string());
  LcdStores lcd;
  lcd.attach(board);
  std::string error;
  auto runner = emu::ImageRunner::create(board, image, error);
  if (!runner) {
    std::printf("  %s\n", error.c_str());
    return false;
  }
  int status = -1;
  std::string reason;
  board.set_end_handler([&](int st, const std::string& r) {
    status = st;
    reason = r;
    runner->stop();
  });
  board.set_complaint_handler([&](const std::string& m) {
    if (status < 0) board.end_run(1, "a device model complained: " + m);
  });
  if (!start_timeline(board, hooks, timeline, scene, seed)) return false;
  LcdFloor floor;
  floor.attach(board, [&] { return runner->stats().passes; });
  board.clock().schedule_in(
      static_cast<board::Time>((script_seconds(scene) - kMeasureSeconds) * board::kUnitsPerSecond),
      [&] { floor.open(); });
  // Every half second: the block profile and the LCD stores, the last few
  // kept, so that the window's figures are the end's less its start's.
  struct Snap {
    std::vector<emu::BlockProfile> profile;
    uint64_t lcd_stores;
  };
  std::map<board::Time, Snap> snapshots;
  std::function<void()> snap = [&] {
    snapshots[board.clock().now()] = {runner->profile(), lcd.stores()};
    while (snapshots.size() > 10) snapshots.erase(snapshots.begin());
    board.clock().schedule_in(board::ms(500), snap);
  };
  board.clock().schedule_in(board::ms(500), snap);

  const auto t0 = std::chrono::steady_clock::now();
  runner->run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const board::Time end = board.clock().now();
  const double virtual_s = static_cast<double>(end) / board::kUnitsPerSecond;
  const emu::RunStats& s = runner->stats();
  std::printf("  run: %.3f s virtual, %.1f s wall, ended with status %d: %s\n", virtual_s, wall,
              status, reason.c_str());

  fig.proved = reached(scene, ImageMemory(image, *runner).shown(scene, board), fig.proof);
  std::printf("  proof: %s%s\n", fig.proof.c_str(), fig.proved ? "reached" : "NOT REACHED");

  const board::Time from = end - static_cast<board::Time>(kMeasureSeconds * board::kUnitsPerSecond);
  std::vector<emu::PassRecord> window;
  for (const emu::PassRecord& p : runner->passes())
    if (p.start >= from) window.push_back(p);
  const auto start = snapshots.lower_bound(from);
  if (window.empty() || start == snapshots.end()) {
    std::printf("  no passes in the last %.1f s\n", kMeasureSeconds);
    return false;
  }
  const double span = static_cast<double>(end - start->first) / board::kUnitsPerSecond;
  auto mean = [&](auto get) {
    double sum = 0;
    for (const emu::PassRecord& p : window) sum += static_cast<double>(get(p));
    return sum / static_cast<double>(window.size());
  };
  fig.instructions = mean([](const emu::PassRecord& p) { return p.instructions; });
  fig.cycles = mean([](const emu::PassRecord& p) { return p.cycles; });
  fig.accesses = mean([](const emu::PassRecord& p) { return p.accesses; });
  fig.passes_per_s = window.size() >= 2
                         ? static_cast<double>(window.size() - 1) * board::kUnitsPerSecond /
                               static_cast<double>(window.back().start - window.front().start)
                         : 0;
  const double passes_in_span = fig.passes_per_s * span;
  fig.lcd_stores = passes_in_span > 0
                       ? static_cast<double>(lcd.stores() - start->second.lcd_stores) / passes_in_span
                       : 0;
  // The capture alone bounds the rate: the CPLD's points at its sample period.
  const uint32_t points = cpld_setting(board.cpld(), 5);
  const uint32_t decimation = cpld_setting(board.cpld(), 0);
  const double period = static_cast<double>((decimation + 1.0) * board::Cpld::kClockTick) /
                        board::kUnitsPerSecond;
  fig.capture_limit = points > 0 && period > 0 ? 1.0 / (points * period) : 0;
  fig.bound_ms = 1e3 * (kSettleSeconds + points * period + (scene.kind == Kind::Norm ? 1 / kNormHz : 0));
  fig.floor_strobes = floor.strobes_per_pass();
  fig.floor_pixels = floor.pixels_per_pass();
  fig.floor_ms = 1e3 * fig.floor_strobes * kCyclesPerStrobe / kCpuHz;
  fig.ratio = fig.passes_per_s > 0
                  ? 1e3 / fig.passes_per_s / std::max(fig.bound_ms, fig.floor_ms)
                  : 0;
  std::printf(
      "  window %.1f s: %zu passes, %.1f passes/s at 72 MHz; a pass: %.0f instructions, %.0f "
      "cycles, %.0f bus accesses (%.1f cycles each), %.0f LCD stores; capture-bound limit %.1f "
      "passes/s (%u points)\n",
      kMeasureSeconds, window.size(), fig.passes_per_s, fig.instructions, fig.cycles, fig.accesses,
      fig.accesses > 0 ? fig.cycles / fig.accesses : 0.0, fig.lcd_stores, fig.capture_limit,
      points);
  const emu::StackBounds& st = runner->stack();
  fig.stack = st.initial_sp - std::min(st.initial_sp, s.deepest_sp);

  std::map<std::string, uint64_t> per_function;
  for (const emu::BlockProfile& b : runner->profile()) {
    const emu::Symbol* f = image.function_at(b.address);
    per_function[f ? demangle(f->name) : "(no symbol)"] += b.cycles;
  }
  for (const emu::BlockProfile& b : start->second.profile) {
    const emu::Symbol* f = image.function_at(b.address);
    per_function[f ? demangle(f->name) : "(no symbol)"] -= b.cycles;
  }
  // ZELVIK3_BENCH_BLOCKS=N: the window's N costliest blocks, for tuning a loop.
  if (const char* n = std::getenv("ZELVIK3_BENCH_BLOCKS")) {
    std::map<uint32_t, emu::BlockProfile> blocks;
    for (const emu::BlockProfile& b : runner->profile()) blocks[b.address] = b;
    for (const emu::BlockProfile& b : start->second.profile) {
      emu::BlockProfile& d = blocks[b.address];
      d.executions -= b.executions;
      d.cycles -= b.cycles;
    }
    std::vector<emu::BlockProfile> hot;
    for (auto& [address, b] : blocks) hot.push_back(b);
    std::sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.cycles > b.cycles; });
    const double passes = std::max<double>(1, window.size());
    for (size_t i = 0; i < hot.size() && i < static_cast<size_t>(std::atoi(n)); ++i)
      std::printf("    block 0x%08x: %u instructions, %.0f runs and %.0f cycles a pass\n",
                  hot[i].address, hot[i].instructions, hot[i].executions / passes,
                  hot[i].cycles / passes);
  }
  std::vector<std::pair<uint64_t, std::string>> top;
  uint64_t total = 0, drawing = 0;
  for (auto& [name, cycles] : per_function) {
    top.emplace_back(cycles, name);
    total += cycles;
    if (drawing_function(name)) drawing += cycles;
  }
  ImageMemory memory(image, *runner);
  fig.channels = memory.byte_of("gChannel_A", 1) + memory.byte_of("gChannel_B", 1);
  const int columns = memory.word16_of("rightLimit") - memory.word16_of("leftLimit") - 1;
  fig.drawing_share = total ? static_cast<double>(drawing) / total : 0;
  fig.cycles_per_column = columns > 0 && fig.channels > 0
                              ? fig.cycles * fig.drawing_share / columns / fig.channels
                              : 0;
  std::sort(top.rbegin(), top.rend());
  std::printf("  cycles by function over the window (own blocks):\n");
  for (size_t i = 0; i < top.size() && i < 8; ++i) {
    std::printf("    %5.1f%%  %s\n", total ? 100.0 * top[i].first / total : 0.0,
                top[i].second.c_str());
    fig.top.emplace_back(total ? 100.0 * top[i].first / total : 0.0, top[i].second);
  }
  std::printf(
      "  capture bound %.2f ms; LCD floor %.0f strobes (%.0f pixels) = %.2f ms; pass / max = "
      "%.2f; drawing %.1f %% of the cycles, %.0f cycles a drawn column and channel (%d columns, "
      "%d channels)\n",
      fig.bound_ms, fig.floor_strobes, fig.floor_pixels, fig.floor_ms, fig.ratio,
      100 * fig.drawing_share, fig.cycles_per_column, columns, fig.channels);
  fig.speed = wall > 0 ? virtual_s / wall : 0.0;

  fig.native_passes_per_s = native_rate(scene, seed);
  std::printf("  native build: %.1f passes/s\n", fig.native_passes_per_s);
  fig.ok = true;
  return true;
}

using bench::json_text;
std::string number(double v, int decimals) { return bench::json_number(v, decimals); }

}  // namespace

int main(int argc, char** argv) {
  std::string path, json_path;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json" && i + 1 < argc)
      json_path = argv[++i];
    else if (a.ends_with(".elf"))
      path = a;
    else
      only.push_back(a);
  }
  const auto image = bench::load_image("zelvik3_bench_image", path);
  if (!image) return 1;
  auto record = bench::calibrated_record("zelvik3_bench_image");
  if (!record) return 1;
  std::vector<uint8_t>& calibrated = *record;
  const std::string dir = std::filesystem::temp_directory_path().string() + "/zelvik3-bench-" +
                          std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::printf("image: %s\n", path.c_str());
  bool ok = true;
  std::vector<std::pair<const Scene*, Figures>> all;
  for (const Scene& s : kScenes) {
    if (!only.empty() && std::find(only.begin(), only.end(), s.key) == only.end()) continue;
    Figures f;
    const bool ran = run_scene(*image, s, seed_for(calibrated, s, dir), f);
    ok = ok && ran && f.proved && f.native_passes_per_s >= 0;
    all.emplace_back(&s, f);
  }
  std::filesystem::remove_all(dir);
  std::printf("\n");
  uint32_t stack = 0;
  std::string json = "{\"bench\": \"image\", \"image\": " + json_text(path) + ", \"scenes\": [";
  const char* sep = "\n";
  for (const auto& [s, f] : all) {
    stack = std::max(stack, f.stack);
    std::string goal;
    bool met = false;
    const double bound_rate = f.bound_ms > 0 ? 1e3 / f.bound_ms : 0;
    if (s->kind == Kind::Still) {
      goal = "at most 2000 LCD stores a pass";
      met = f.lcd_stores <= 2000;
    } else if (s->goal > 0) {
      goal = "at least " + std::to_string(static_cast<int>(s->goal)) + " passes/s";
      met = f.passes_per_s >= s->goal;
    } else {
      char text[96];
      std::snprintf(text, sizeof text, "at least %.2f of the capture bound (%.1f passes/s)",
                    kBoundShare, kBoundShare * bound_rate);
      goal = text;
      met = f.passes_per_s >= kBoundShare * bound_rate;
    }
    const bool native_near = f.native_passes_per_s > 0 && f.passes_per_s > 0 &&
                             std::abs(f.native_passes_per_s / f.passes_per_s - 1) <= 0.25;
    met = met && f.ok && f.proved;
    std::printf("%-14s %7.1f passes/s (native %7.1f), bound %6.2f ms, floor %5.2f ms, ratio %5.2f, "
                "%5.0f cycles/column: %s, %s\n",
                s->key, f.passes_per_s, f.native_passes_per_s, f.bound_ms, f.floor_ms, f.ratio,
                f.cycles_per_column, met ? "met" : "MISSED",
                native_near ? "native within 25 %" : "native NOT within 25 %");
    std::string top = "[";
    for (size_t i = 0; i < f.top.size(); ++i)
      top += (i ? ", " : "") + std::string("{\"share\": ") + number(f.top[i].first, 1) +
             ", \"function\": " + json_text(f.top[i].second) + "}";
    top += "]";
    json += sep;
    sep = ",\n";
    json += "  {\"key\": " + json_text(s->key) + ", \"label\": " + json_text(s->label) +
            ", \"proof\": " + json_text(f.proof) + ", \"proved\": " + (f.proved ? "true" : "false") +
            ", \"ran\": " + (f.ok ? "true" : "false") +
            ", \"passes_per_s\": " + number(f.passes_per_s, 1) +
            ", \"native_passes_per_s\": " + number(f.native_passes_per_s, 1) +
            ", \"capture_bound_ms\": " + number(f.bound_ms, 3) +
            ", \"lcd_floor_strobes\": " + number(f.floor_strobes, 0) +
            ", \"lcd_floor_pixels\": " + number(f.floor_pixels, 0) +
            ", \"lcd_floor_ms\": " + number(f.floor_ms, 3) +
            ", \"pass_over_limit\": " + number(f.ratio, 2) +
            ", \"cycles_per_column\": " + number(f.cycles_per_column, 0) +
            ", \"drawing_share\": " + number(f.drawing_share, 3) +
            ", \"channels\": " + std::to_string(f.channels) +
            ", \"cycles_per_pass\": " + number(f.cycles, 0) +
            ", \"instructions_per_pass\": " + number(f.instructions, 0) +
            ", \"bus_per_pass\": " + number(f.accesses, 0) +
            ", \"lcd_stores_per_pass\": " + number(f.lcd_stores, 0) +
            ", \"speed_virtual_per_wall\": " + number(f.speed, 2) +
            ", \"stack_bytes\": " + std::to_string(f.stack) + ", \"goal\": " + json_text(goal) +
            ", \"goal_met\": " + (met ? "true" : "false") +
            ", \"native_within_25_percent\": " + (native_near ? "true" : "false") +
            ", \"top\": " + top + "}";
  }
  json += "\n], \"stack_worst_bytes\": " + std::to_string(stack) + "}\n";
  std::printf("stack watermark %u bytes\n", stack);
  if (!json_path.empty()) {
    std::ofstream out(json_path);
    out << json;
    if (!out) {
      std::fprintf(stderr, "zelvik3_bench_image: cannot write %s\n", json_path.c_str());
      return 1;
    }
  }
  return ok ? 0 : 1;
}
