// zelvik3-sim: the firmware on the virtual board, in a window or headless,
// driven by a script. The firmware owns the main thread and never returns;
// everything else (script actions, window, pacing, serial) happens in events
// on the board's virtual clock, so the whole run is single-threaded.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo_script.h"
#include "image_cpu.h"
#include "model_hooks.h"
#include "native_cpu.h"
#include "options.h"
#include "pacer.h"
#include "platform_backend/reg.h"
#include "run_control.h"
#include "board/scope_board.h"
#include "screenshot.h"
#include "script.h"
#include "serial_bridge.h"
#include "timeline.h"
#include "vcd_writer.h"
#include "window.h"

namespace {

constexpr board::Time kFramePeriod = 16 * board::kUnitsPerMs;
constexpr board::Time kSerialPeriod = 1 * board::kUnitsPerMs;
constexpr int kWindowScale = 2;
// Names the file that carries the chip and the inputs over a power cycle in
// the window (the process starts again for fresh firmware globals).
constexpr const char* kResumeEnv = "ZELVIK3_SIM_RESUME";
constexpr size_t kEepromBytes = board::Eeprom::kSize;
// Wall-clock seconds without a bus access before a run counts as stuck.
constexpr double kWatchdogSeconds = 2.0;
// Wall-clock time between two "virtual time" lines of an endless headless run.
constexpr auto kTimeReportPeriod = std::chrono::seconds(5);

// The board and its helpers live until the process exits, as every run ends
// by exiting; so do the errors found while setting them up.
[[noreturn]] int usage_error(const std::string& msg) {
  std::fprintf(stderr, "zelvik3-sim: %s\n", msg.c_str());
  std::fflush(nullptr);
  _exit(sim::kExitUsage);
}

// Empty on success, else why not.
std::string read_script(const std::string& path, std::string& text) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return std::cin.bad() ? "cannot read the script from standard input" : "";
  }
  // A folder opens as a stream whose first read throws.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "the script " + path + " is a folder";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read the script " + path;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return in.bad() ? "cannot read the script " + path : "";
}

// Runs `fn` every `period` of virtual time from `first` on.
void every(board::Clock& clock, board::Time first, board::Time period, std::function<void()> fn) {
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [&clock, period, fn = std::move(fn), weak = std::weak_ptr(tick)] {
    fn();
    if (auto self = weak.lock()) clock.schedule_in(period, [self] { (*self)(); });
  };
  clock.schedule_at(first, [tick] { (*tick)(); });
}

}  // namespace

int main(int argc, char** argv) {
  sim::OptionsResult parsed_options =
      sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed_options.error.empty()) return usage_error(parsed_options.error);
  const sim::Options& opt = parsed_options.options;
  if (opt.help) {
    std::fputs(sim::usage_text().c_str(), stdout);
    return sim::kExitOk;
  }
  if (opt.version) {
    std::printf("%s\n", sim::version_text().c_str());
    return sim::kExitOk;
  }

  if (std::string e = sim::check_files(parsed_options.options); !e.empty()) return usage_error(e);
  // A window's scope switched off and on again: a fresh process (fresh
  // firmware globals) that keeps the chip's contents and the inputs.
  const bool resumed = std::getenv(kResumeEnv) != nullptr;
  std::vector<uint8_t> resumed_eeprom;
  std::string resumed_inputs;
  if (resumed) {
    std::ifstream in(std::getenv(kResumeEnv), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(std::getenv(kResumeEnv));
    unsetenv(kResumeEnv);
    // The chip's bytes, then the inputs as script lines.
    if (all.size() >= kEepromBytes) {
      resumed_eeprom.assign(all.begin(), all.begin() + kEepromBytes);
      resumed_inputs = all.substr(kEepromBytes);
    }
  }

  std::string text;
  if (opt.script) {
    if (std::string e = read_script(*opt.script, text); !e.empty()) return usage_error(e);
  } else if (resumed) {
    text = resumed_inputs;
  } else if (opt.demo) {
    text = sim::demo_script();
  }
  sim::ParsedScript script = sim::parse_script(text);
  if (script.error) return usage_error((opt.demo ? "demo " : "") + script.error->describe());

  // Lives until the process exits; the firmware holds on to it.
  auto& board = *new board::ScopeBoard;
  sim::ImageCpu* image_cpu = nullptr;
  if (opt.image) {
    std::error_code ec;
    if (!std::filesystem::exists(*opt.image, ec))
      return usage_error("--image: " + *opt.image +
                         " does not exist; the target build writes "
                         "build/target/deliverables/Zelvik3.elf (cmake --preset target && cmake "
                         "--build --preset target)");
    std::string e;
    image_cpu = sim::prepare_image_cpu(board, *opt.image, e);
    if (!image_cpu) return usage_error("--image: " + e);
  }
  auto& hooks = *new sim::ModelHooks(board);
  const std::string shots = opt.shots.value_or(opt.demo ? "demo-shots" : ".");
  auto& timeline = *new sim::Timeline(board, hooks, shots);
  if (image_cpu)
    timeline.set_loop_passes([image_cpu] { return sim::image_loop_passes(*image_cpu); });
  else
    timeline.set_loop_passes([] { return platform::host::loop_passes; });
  // From here on Ctrl-C, SIGTERM, complaints and crashes end the run through
  // its end handler.
  auto& control = *new sim::RunControl(board);
  control.install();

  if (auto missing = timeline.check(script.commands)) return usage_error(missing->describe());
  const bool wants_shots = std::any_of(
      script.commands.begin(), script.commands.end(),
      [](const sim::Command& c) { return std::holds_alternative<sim::ShotCmd>(c.action); });
  if (wants_shots)
    if (std::string e = sim::prepare_shots_dir(shots); !e.empty())
      return usage_error("--shots: " + e);
  if (opt.trace && !board.trace().open(*opt.trace))
    return usage_error("--trace: cannot write " + *opt.trace + ": " + board.trace().error());
  board.trace().only(opt.trace_devices);
  auto& vcd = *new sim::VcdWriter(board, hooks);
  if (opt.vcd) {
    if (std::string e = vcd.open(*opt.vcd, opt.vcd_signals.value_or("")); !e.empty())
      return usage_error(e);
    control.add_finisher([&vcd, path = *opt.vcd](int& status) {
      if (!vcd.close()) {
        std::fprintf(stderr, "zelvik3-sim: --vcd: writing %s failed: %s\n", path.c_str(),
                     vcd.error().c_str());
        if (status == sim::kExitOk) status = sim::kExitUsage;
      }
    });
  }
  if (opt.seed) hooks.set_seed(*opt.seed);
  if (opt.eeprom) {
    if (std::string e = hooks.open_eeprom_image(*opt.eeprom); !e.empty()) return usage_error(e);
  } else if (!resumed_eeprom.empty()) {
    hooks.load_eeprom(resumed_eeprom);
  } else if (opt.demo) {
    hooks.load_eeprom(sim::demo_eeprom());
  } else if (!opt.blank_eeprom) {
    hooks.load_eeprom(sim::shipped_eeprom());
  }

  auto& bridge = *new sim::SerialBridge(hooks);
  if (opt.serial_pty) {
    if (std::string e = bridge.open(); !e.empty()) return usage_error(e);
    std::fprintf(stderr, "serial: %s\n", bridge.path().c_str());
    std::fflush(stderr);
  }

  auto& window = *new sim::Window(board, hooks);
  window.set_shots_dir(shots);
  if (!opt.headless) {
    if (std::string e = window.open(kWindowScale); !e.empty())
      std::fprintf(stderr, "zelvik3-sim: %s; running headless\n", e.c_str());
  }
  // Switched off before this process began: on again when the user says so.
  if (resumed && window.is_open() && !window.wait_for_power_on()) {
    window.close();
    std::fprintf(stderr, "zelvik3-sim: the window was closed\n");
    return sim::kExitOk;
  }
  bool user_quit = false;
  const bool realtime = opt.realtime || window.is_open() || opt.serial_pty;
  // The demo in a window goes on after its script until the window closes.
  const bool end_at_script_end = opt.script.has_value() || (opt.demo && !window.is_open());
  if (opt.demo && !window.is_open())
    std::fprintf(stderr, "demo: writing the demo's screenshots into %s\n", shots.c_str());
  // Nothing ends such a run but the user: say so, and on a terminal show now
  // and then that it goes on.
  const bool endless = !end_at_script_end && !window.is_open() && !opt.script;
  const bool show_time = endless && isatty(STDERR_FILENO);
  if (endless) {
    std::fprintf(stderr,
                 "zelvik3-sim: running headless without a script; it runs until Ctrl-C (or "
                 "SIGTERM) ends it\n");
    std::fflush(stderr);
  }

  // In a window the power key switches the scope off and on again, as on
  // the device; a script's run ends with the power-off as headless.
  if (window.is_open() && !opt.script)
    control.add_finisher([&, argv](int& status) {
      if (status != sim::kExitOk || hooks.powered() || !window.is_open() || user_quit ||
          sim::RunControl::interrupted())
        return;
      if (opt.eeprom) {
        if (std::string e = hooks.save_eeprom_image(); !e.empty()) return;
      }
      std::string state(board.eeprom().contents().begin(), board.eeprom().contents().end());
      for (sim::Channel c : {sim::Channel::A, sim::Channel::B}) {
        const sim::SignalCmd& g = hooks.signal(c);
        char line[128];
        std::snprintf(line, sizeof line, "signal %c %s %.9g %.9g %.9g\n",
                      c == sim::Channel::A ? 'a' : 'b',
                      sim::kWaveNames[static_cast<int>(g.wave)].data(),
                      g.freq_hz > 0 ? g.freq_hz : 1000.0, g.vpp, g.offset);
        state += line;
      }
      const auto& d = hooks.digital();
      state += d.counter ? "digital counter " + std::to_string(d.freq_hz) + "\n"
                         : "digital const " + std::to_string(d.value) + "\n";
      std::error_code ec;
      std::string path_text =
          (std::filesystem::temp_directory_path(ec) / "zelvik3-sim-resume-XXXXXX").string();
      char* path = path_text.data();
      const int fd = mkstemp(path);
      if (fd < 0) return;
      const bool written =
          write(fd, state.data(), state.size()) == static_cast<ssize_t>(state.size());
      ::close(fd);
      if (!written) {
        std::remove(path);
        return;
      }
      // The new process waits for the power key in its own window.
      window.close();
      std::fprintf(stderr, "zelvik3-sim: power off; the power key switches the scope on again\n");
      std::fflush(nullptr);
      setenv(kResumeEnv, path, 1);
      // The demo's scene is over; its folder stays the screenshots' one. The
      // trace and VCD files keep the run up to the power-off: the next run
      // would start them anew.
      board.trace().flush();
      std::vector<std::string> args;
      for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool file_of_this_run =
            a == "--trace" || a == "--vcd" || a == "--trace-devices" || a == "--vcd-signals";
        if (file_of_this_run && i + 1 < argc) {
          ++i;
          continue;
        }
        if (a == "--demo" || a.rfind("--trace=", 0) == 0 || a.rfind("--vcd=", 0) == 0 ||
            a.rfind("--trace-devices=", 0) == 0 || a.rfind("--vcd-signals=", 0) == 0)
          continue;
        args.push_back(a);
      }
      if (opt.demo && !opt.shots) {
        args.emplace_back("--shots");
        args.emplace_back(shots);
      }
      std::vector<char*> new_argv{argv[0]};
      for (auto& a : args) new_argv.push_back(a.data());
      new_argv.push_back(nullptr);
      execv("/proc/self/exe", new_argv.data());
      std::fprintf(stderr, "zelvik3-sim: cannot start again: %s\n", std::strerror(errno));
      std::remove(path);
    });
  control.add_finisher([&window](int&) { window.close(); });
  if (opt.eeprom)
    control.add_finisher([&hooks](int& status) {
      if (std::string e = hooks.save_eeprom_image(); !e.empty()) {
        std::fprintf(stderr, "zelvik3-sim: %s\n", e.c_str());
        if (status == sim::kExitOk) status = sim::kExitUsage;
      }
    });
  control.add_finisher([&bridge, &hooks](int&) {
    if (const uint64_t lost = hooks.serial_overruns(); lost != 0)
      std::fprintf(stderr, "serial: %llu received bytes lost (receiver overrun)\n",
                   static_cast<unsigned long long>(lost));
    if (bridge.dropped() != 0)
      std::fprintf(stderr, "serial: %llu transmitted bytes dropped (nobody read the port)\n",
                   static_cast<unsigned long long>(bridge.dropped()));
  });

  // Last, so that it holds what the other finishers trace.
  if (opt.trace)
    control.add_finisher([&board, path = *opt.trace](int& status) {
      if (!board.trace().close()) {
        std::fprintf(stderr, "zelvik3-sim: --trace: writing %s failed: %s\n", path.c_str(),
                     board.trace().error().c_str());
        if (status == sim::kExitOk) status = sim::kExitUsage;
      }
    });

  timeline.schedule(std::move(script.commands), end_at_script_end);

  board::Clock& clock = board.clock();
  auto& pacer = *new sim::Pacer;
  // Ctrl-C and the window, seen each frame and also while a debugger holds
  // the core (the clock stands then).
  auto user_input = [&] {
    if (sim::RunControl::interrupted()) board.end_run(sim::kExitInterrupted, "interrupted");
    if (window.is_open() && !window.pump()) {
      user_quit = true;
      board.end_run(sim::kExitOk, "the window was closed");
    }
  };
  auto next_report = std::chrono::steady_clock::now() + kTimeReportPeriod;
  every(clock, 0, kFramePeriod, [&] {
    if (show_time && std::chrono::steady_clock::now() >= next_report) {
      next_report += kTimeReportPeriod;
      std::fprintf(stderr, "zelvik3-sim: virtual time %.1f s\n",
                   static_cast<double>(clock.now()) / board::kUnitsPerSecond);
    }
    user_input();
    if (realtime && !opt.serial_pty) pacer.pace(clock.now());
  });
  if (opt.serial_pty)
    every(clock, 0, kSerialPeriod, [&] {
      pacer.pace(clock.now());
      bridge.poll();
    });

  if (image_cpu && opt.gdb_port) {
    // A reset restarts the scope as its user would: the power key held as at time 0.
    auto on_reset = [&] {
      hooks.hold_power_key(true);
      clock.schedule_in(sim::kPowerOnHold, [&hooks] { hooks.hold_power_key(false); });
    };
    if (std::string e = sim::start_gdb_server(*image_cpu, *opt.gdb_port, opt.gdb_wait, control,
                                              user_input, on_reset);
        !e.empty())
      return usage_error("--gdb: " + e);
  }
  if (image_cpu) sim::run_image_cpu(*image_cpu, control, kWatchdogSeconds);
  board.start_watchdog(kWatchdogSeconds);
  sim::run_native_firmware(board);
}
