// zelvik3-soak: the native firmware on the virtual board for a bounded stretch
// of virtual time, under random keys, changing input signals and the world's
// faults (serial traffic, I2C bus errors, the EEPROM gone, the power key, power
// cuts: world_faults.h), watched continuously. The run fails at the first of:
//   - a firmware fault: a crash (a sanitizer report under host-asan), main
//     returning, the board's watchdog (no bus access for seconds of wall time);
//   - a complaint from any device model;
//   - a hang: keys keep coming but no key handler has run for two minutes of
//     virtual time (the firmware is stuck away from its main loop), or no
//     virtual time passed for a while of wall time (--stall-seconds);
//   - a pixel stored inside an open window by anything but a key handler, or
//     a clipping sub-menu open without its clip object (window_guard.h);
//   - the scope switching itself off;
//   - a fault's check failing (world_faults.h).
// Progress goes to standard output every virtual minute, a summary at the
// end; the exit status is 0 for a clean run, 1 for a fault, 2 for bad options.
//
//   zelvik3-soak [--minutes M] [--seed N] [--shots DIR] [--trace FILE]
//                [--stall-seconds S] [--log-keys] [--no-world] [--shards N]
//   zelvik3-soak --check-load CUT OLD NEW   (run by the soak itself after a cut)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "coverage.h"
#include "host_glue.h"
#include "key_walker.h"
#include "png_writer.h"
#include "shards.h"
#include "board/scope_board.h"
#include "signal_shuffler.h"
#include "board/stall_watch.h"
#include "temp_dir.h"
#include "window_guard.h"
#include "world_faults.h"

#include "Digit_Trig_Menu.h"
#include "Trig_Menu.h"
#include "User_Interface.h"

int zelvik3_firmware_main();

namespace {

constexpr board::Time kPowerOnHold = board::ms(300);
// The splash and the start-up take about five and a half seconds (the key scan runs steadily from
// then on); keys come only once the main screen is up.
constexpr board::Time kFirstKey = board::ms(6000);
constexpr board::Time kFirstSignal = board::ms(500);
constexpr board::Time kFirstWorldFault = board::ms(9000);
constexpr board::Time kSamplePeriod = board::ms(100);
constexpr board::Time kHangLimit = 120ull * board::kUnitsPerSecond;
constexpr uint64_t kHangPresses = 8;
constexpr double kBoardWatchdogSeconds = 10.0;

struct Options {
  double minutes = 2.0;
  uint64_t seed = 1;
  std::string shots;
  std::string trace;
  double stall_seconds = 120.0;
  bool log_keys = false;
  bool world = true;
  int shards = 1;
};

[[noreturn]] void usage(const char* msg) {
  std::fprintf(stderr,
               "zelvik3-soak: %s\n"
               "usage: zelvik3-soak [--minutes M] [--seed N] [--shots DIR] [--trace FILE] "
               "[--stall-seconds S] [--log-keys] [--no-world] [--shards N]\n",
               msg);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    char* end = nullptr;
    if (a == "--minutes") {
      const std::string v = value();
      o.minutes = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != 0 || !(o.minutes > 0) || o.minutes > 100000)
        usage(("bad --minutes \"" + v + "\" (a positive number)").c_str());
    } else if (a == "--seed") {
      const std::string v = value();
      o.seed = std::strtoull(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != 0 || v[0] == '-')
        usage(("bad --seed \"" + v + "\" (an unsigned integer)").c_str());
    } else if (a == "--stall-seconds") {
      const std::string v = value();
      o.stall_seconds = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != 0 || !(o.stall_seconds > 0))
        usage(("bad --stall-seconds \"" + v + "\" (a positive number)").c_str());
    } else if (a == "--shards") {
      const std::string v = value();
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != 0 || n < 1 || n > 256)
        usage(("bad --shards \"" + v + "\" (a whole number from 1 to 256)").c_str());
      o.shards = static_cast<int>(n);
    } else if (a == "--log-keys") {
      o.log_keys = true;
    } else if (a == "--no-world") {
      o.world = false;
    } else if (a == "--shots") {
      o.shots = value();
    } else if (a == "--trace") {
      o.trace = value();
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "zelvik3-soak [--minutes M] [--seed N] [--shots DIR] [--trace FILE] "
          "[--stall-seconds S] [--log-keys] [--no-world] [--shards N]\n"
          "  --minutes M        virtual minutes to run (default 2)\n"
          "  --seed N           seed of the keys, the signals and the noise (default 1)\n"
          "  --shots DIR        write the panel as DIR/soak-fault.png when the run fails\n"
          "  --trace FILE       device event trace\n"
          "  --stall-seconds S  wall seconds without virtual progress that count as a hang "
          "(default 120)\n"
          "  --log-keys         print every key press\n"
          "  --no-world         keys and signals only: no serial traffic, bus errors, EEPROM\n"
          "                     loss, power key or power cuts\n"
          "  --shards N         N runs side by side, the minutes shared among them, seeds\n"
          "                     SEED to SEED+N-1; each run's log and fault picture go to\n"
          "                     DIR/seed-S/ (--shots DIR is then required), then what they\n"
          "                     reached together\n");
      std::exit(0);
    } else {
      usage(("unknown option \"" + a + "\"").c_str());
    }
  }
  if (o.shards > 1 && o.shots.empty()) usage("--shards needs --shots DIR for the runs' logs");
  if (o.shards > 1 && !o.trace.empty()) usage("--trace takes one run, not --shards");
  return o;
}

// For the EEPROM images of the power-cut checks.
std::string make_work_dir() {
  std::string tmpl = support::temp_template("zelvik3-soak");
  if (mkdtemp(tmpl.data()) == nullptr) usage(("cannot make the folder " + tmpl).c_str());
  return tmpl;
}

// Everything lives until the process exits: every run ends by exiting from
// inside the firmware's call stack.
struct Soak {
  Options opt;
  board::ScopeBoard board;
  soak::KeyWalker keys{board, opt.seed * 3 + 1};
  soak::SignalShuffler signals{board, opt.seed * 3 + 2};
  std::string work_dir = make_work_dir();
  soak::WorldFaults world{board, opt.seed * 3 + 3, work_dir};
  soak::Coverage coverage;
  soak::WindowGuard* guard = nullptr;
  std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();
  board::Time end_at = 0;
  board::Time last_handler_at = 0;
  uint64_t presses_at_last_handler = 0;
  board::Time longest_handler_gap = 0;
  std::atomic<uint64_t> progress{0};
  bool ending = false;

  explicit Soak(Options o) : opt(std::move(o)) {}

  double wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  double virtual_s() const {
    return static_cast<double>(board.clock().now()) / board::kUnitsPerSecond;
  }

  void sample() { coverage.sample(guard->seen_clip_ids(), guard->handler()); }

  void on_key() {
    const board::Time now = board.clock().now();
    if (keys.presses() > 0 && now - last_handler_at > longest_handler_gap)
      longest_handler_gap = now - last_handler_at;
    last_handler_at = now;
    presses_at_last_handler = keys.presses();
    sample();
  }

  void tick() {
    progress.fetch_add(1, std::memory_order_relaxed);
    guard->rewrap();
    sample();
    const board::Time now = board.clock().now();
    if (now > kFirstKey && keys.presses() - presses_at_last_handler >= kHangPresses &&
        now - std::max(last_handler_at, kFirstKey) > kHangLimit) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "hang: %llu keys pressed and no key handler ran for %.1f s of virtual time",
                    static_cast<unsigned long long>(keys.presses() - presses_at_last_handler),
                    static_cast<double>(now - last_handler_at) / board::kUnitsPerSecond);
      fail(buf);
    }
  }

  void print_progress() {
    if (world.in_child()) return;
    std::printf(
        "soak: %.0f min virtual, %.1f s wall: %llu keys (%llu held), %llu handler calls, "
        "%llu signal changes, screen now %s\n"
        "soak:   reached %s\n",
        virtual_s() / 60.0, wall(), static_cast<unsigned long long>(keys.presses()),
        static_cast<unsigned long long>(keys.long_holds()),
        static_cast<unsigned long long>(guard->handler_calls()),
        static_cast<unsigned long long>(signals.changes()),
        soak::current_screen(guard->handler()).c_str(), coverage.brief().c_str());
    std::fflush(stdout);
  }

  void summary(int status, const std::string& reason) {
    std::printf("soak: summary (seed %llu)\n", static_cast<unsigned long long>(opt.seed));
    std::printf("  virtual time %.3f s of %.3f s, wall time %.1f s, %llu bus accesses\n",
                virtual_s(), static_cast<double>(end_at) / board::kUnitsPerSecond, wall(),
                static_cast<unsigned long long>(board.accesses()));
    std::printf("  keys %llu (", static_cast<unsigned long long>(keys.presses()));
    for (int k = 0; k < soak::KeyWalker::kKeys; ++k)
      std::printf("%s%s %llu", k ? ", " : "", soak::KeyWalker::key_name(k),
                  static_cast<unsigned long long>(keys.per_key()[k]));
    std::printf("), %llu long holds, %llu key handler calls\n",
                static_cast<unsigned long long>(keys.long_holds()),
                static_cast<unsigned long long>(guard->handler_calls()));
    static constexpr const char* kKinds[7] = {"sine",  "square",  "triangle", "dc",
                                              "noise", "counter", "const"};
    std::printf("  signal changes %llu (", static_cast<unsigned long long>(signals.changes()));
    for (int i = 0; i < 7; ++i)
      std::printf("%s%s %llu", i ? ", " : "", kKinds[i],
                  static_cast<unsigned long long>(signals.per_kind()[i]));
    std::printf(")\n  world faults");
    for (int k = 0; k < soak::WorldFaults::kKinds; ++k)
      std::printf("%s %s %llu", k ? "," : "", soak::WorldFaults::kind_name(k),
                  static_cast<unsigned long long>(world.per_kind()[k]));
    std::printf(" (%llu cuts during a save, %llu bus errors mid-draw), %llu checks after them\n",
                static_cast<unsigned long long>(world.cuts_during_save()),
                static_cast<unsigned long long>(world.bus_errors_mid_draw()),
                static_cast<unsigned long long>(world.checks()));
    std::printf("  pixels checked outside key handlers %llu, panel pixels %llu\n",
                static_cast<unsigned long long>(guard->checked_pixels()),
                static_cast<unsigned long long>(board.lcd().pixels()));
    std::printf("  longest stretch between key handlers %.1f s virtual\n",
                static_cast<double>(longest_handler_gap) / board::kUnitsPerSecond);
    std::printf("  coverage:\n%s", coverage.report().c_str());
    std::printf("  coverage bits: %s\n", coverage.bits().c_str());
    std::printf("soak: %s: %s\n", status == 0 ? "PASSED" : "FAILED", reason.c_str());
    std::fflush(stdout);
  }

  [[noreturn]] void finish(int status, const std::string& reason) {
    // A power fault's child: its parent reports.
    if (world.in_child()) {
      std::fprintf(stderr, "soak: child: %s\n", reason.c_str());
      std::fflush(nullptr);
      _exit(status == 0 ? 0 : 16);
    }
    if (ending) {
      std::fflush(nullptr);
      _exit(status);
    }
    ending = true;
    if (status != 0 && !opt.shots.empty()) {
      const std::string path = opt.shots + "/soak-fault.png";
      std::error_code ec;
      std::filesystem::create_directories(opt.shots, ec);
      const std::string e = board::write_png(path, board.lcd().framebuffer());
      std::fprintf(stderr, "soak: %s\n",
                   e.empty() ? ("panel at the fault: " + path).c_str() : e.c_str());
    }
    board.trace().flush();
    summary(status, reason);
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
    std::fflush(nullptr);
    _exit(status);
  }

  [[noreturn]] void fail(const std::string& why) {
    char when[64];
    std::snprintf(when, sizeof when, " (at %.6f s virtual)", virtual_s());
    std::fprintf(stderr, "soak: fault: %s%s\n", why.c_str(), when);
    finish(1, why + when);
  }
};

Soak* g_soak = nullptr;

soak::Place place_now() {
  if (g_soak->guard->handler() == Change_Trig_X_Y_onMainMenu) return soak::Place::TrigPosition;
  if (pMenu == &gInterfaceMenu) return soak::Place::Main;
  if (pMenu == &DigitTrigMenu) return soak::Place::DigitMenu;
  return soak::Place::SubMenu;
}

// Only async-signal-safe calls: the firmware's state is unknown.
void on_crash(int sig) {
  const char* msg = sig == SIGSEGV  ? "soak: fault: hard fault: the firmware crashed (SIGSEGV)\n"
                    : sig == SIGBUS ? "soak: fault: hard fault: the firmware crashed (SIGBUS)\n"
                    : sig == SIGFPE ? "soak: fault: hard fault: the firmware crashed (SIGFPE)\n"
                                    : "soak: fault: hard fault: the firmware crashed (SIGILL)\n";
  ssize_t r = ::write(2, msg, std::strlen(msg));
  (void)r;
  _exit(1);
}

// Virtual time must keep moving: the sample tick bumps the counter.
void start_stall_watch(Soak& s) {
  static const std::atomic<bool> never{false};
  board::watch_for_stall([&s] { return s.progress.load(std::memory_order_relaxed); },
                         s.opt.stall_seconds, std::chrono::milliseconds(250), never,
                         [](double idle) {
                           std::fprintf(stderr,
                                        "soak: fault: hang: no 100 ms of virtual time passed in "
                                        "%.0f s of wall time\n",
                                        idle);
                           std::fflush(nullptr);
                           _exit(1);
                         })
      .detach();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--check-load") == 0)
    return soak::WorldFaults::check_load(argv[2], argv[3], argv[4]);
  Options opt = parse(argc, argv);
  if (opt.shards > 1) {
    // Only the children come back, each to run its share as a single soak.
    soak::fork_shards({opt.shards, opt.seed, opt.shots}, opt.seed, opt.shots);
    opt.minutes /= opt.shards;
  }
  auto& s = *new Soak(opt);
  g_soak = &s;
  board::ScopeBoard& b = s.board;
  s.end_at = static_cast<board::Time>(s.opt.minutes * 60.0 * board::kUnitsPerSecond);
  if (!s.opt.trace.empty() && !b.trace().open(s.opt.trace)) usage("--trace: cannot write the file");

#ifdef __SANITIZE_ADDRESS__
  (void)on_crash;  // the sanitizer's own report says more
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_crash);
#endif

  b.front_a().set_seed(s.opt.seed);
  b.front_b().set_seed(s.opt.seed);
  b.set_complaint_handler([&s](const std::string& msg) {
    if (!s.ending) s.fail("device model complaint: " + msg);
  });
  b.set_end_handler([&s](int status, const std::string& reason) {
    // Only the soak's own end is expected; the scope never switches off here.
    if (status == 0) s.fail("the run ended early: " + reason);
    s.fail(reason);
  });

  s.guard = new soak::WindowGuard([&s] { s.on_key(); });
  s.guard->on_violation([&s](const soak::Violation& v) { s.fail("window: " + v.what); });
  b.lcd().on_pixel([&s](int x, int y, uint16_t) {
    s.guard->pixel(x, y);
    s.world.pixel();
  });
  s.keys.set_place_probe(place_now);
  s.keys.set_log(s.opt.log_keys);

  board::Clock& clock = b.clock();
  b.power().set_key(true);
  clock.schedule_at(kPowerOnHold, [&b] { b.power().set_key(false); });
  s.keys.start(kFirstKey);
  s.signals.start(kFirstSignal);
  s.world.set_main_probe([] { return place_now() == soak::Place::Main; });
  s.world.set_key_pause([&s](bool on) { s.keys.pause(on); });
  s.world.on_failure([&s](const std::string& why) { s.fail("world: " + why); });
  s.world.set_checker("/proc/self/exe");
  if (s.opt.world) s.world.start(kFirstWorldFault);
  std::function<void()> tick = [&s, &clock, &tick] {
    s.tick();
    clock.schedule_in(kSamplePeriod, tick);
  };
  clock.schedule_at(kSamplePeriod, tick);
  std::function<void()> minute = [&s, &clock, &minute] {
    s.print_progress();
    clock.schedule_in(60ull * board::kUnitsPerSecond, minute);
  };
  clock.schedule_at(60ull * board::kUnitsPerSecond, minute);
  clock.schedule_at(s.end_at, [&s] {
    char buf[80];
    std::snprintf(buf, sizeof buf, "no fault in %g virtual minutes", s.opt.minutes);
    s.finish(0, buf);
  });

  std::printf("soak: seed %llu, %.2f virtual minutes\n",
              static_cast<unsigned long long>(s.opt.seed), s.opt.minutes);
  std::fflush(stdout);
  start_stall_watch(s);
  b.start_watchdog(kBoardWatchdogSeconds);
  glue::attach(b);
  zelvik3_firmware_main();
  s.fail("firmware fault: main returned");
}
