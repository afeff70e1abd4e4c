// The scope in a browser: the native firmware on the virtual board, compiled
// to WebAssembly and run inside a Web Worker (web/page/worker.js). The
// firmware never returns, as on the host; a clock event every frame hands the
// panel's picture and the EEPROM to the page, takes the page's input, paces
// virtual time to the wall clock and yields to the browser (Asyncify unwinds
// the firmware's stack while the worker sleeps, so its messages arrive). That
// frame event is the only place that sleeps: the device models are left out of
// Asyncify's instrumentation (web/CMakeLists.txt), which would otherwise slow
// every bus access.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo_script.h"
#include "host_glue.h"
#include "model_hooks.h"
#include "platform_backend/reg.h"
#include "run_control.h"
#include "board/scope_board.h"
#include "script.h"
#include "timeline.h"
#include "web_page.h"

int zelvik3_firmware_main();

// The page's side, in worker.js: what the firmware shows goes out as
// messages, the page's input comes in through the exports below.
EM_JS(void, zw_js_poll, (), { Module.zelvik3.poll(); });
EM_JS(void, zw_js_frame, (const uint8_t* rgba, int bytes, double seconds, double ratio, int on),
      { Module.zelvik3.frame(HEAPU8.slice(rgba, rgba + bytes), seconds, ratio, on != 0); });
EM_JS(void, zw_js_stats, (double seconds, double ratio), { Module.zelvik3.stats(seconds, ratio); });
EM_JS(void, zw_js_eeprom, (const uint8_t* data, int bytes),
      { Module.zelvik3.eeprom(HEAPU8.slice(data, data + bytes)); });
EM_JS(void, zw_js_shot, (const char* name, const uint8_t* rgba, int bytes),
      { Module.zelvik3.shot(UTF8ToString(name), HEAPU8.slice(rgba, rgba + bytes)); });
EM_JS(void, zw_js_log, (const char* text), { Module.zelvik3.log(UTF8ToString(text)); });
EM_JS(void, zw_js_end, (int status, const char* reason, double seconds),
      { Module.zelvik3.end(status, UTF8ToString(reason), seconds); });
// Leaves the firmware for good from wherever the run ended (a device model's
// complaint deep inside a bus access included): the exception unwinds the
// whole module, and the page ends the worker.
EM_JS(void, zw_js_halt, (), { throw new Error(Module.zelvik3.HALT); });

namespace {

constexpr board::Time kFramePeriod = 16 * board::kUnitsPerMs;
// A key tapped on the page is held at least as long as a script's press, so
// the key scan (about seven ticks a second) sees it.
constexpr board::Time kMinHold = sim::kDefaultPress;
// Wall-clock milliseconds at least between pictures sent to the page (every
// frame in real time, about 60 a second as fast as possible), and at most
// between two yields to the browser when running as fast as possible.
constexpr double kPictureMs = 15;
constexpr double kYieldMs = 25;
constexpr double kRatioWindowMs = 500;
// Behind the wall clock by more than this (a slow machine), the run goes on at
// its own speed instead of racing to catch up.
constexpr double kMaxLagMs = 200;
constexpr int kPowerKey = 5;

using Rgba = std::array<uint8_t, board::Framebuffer::kWidth * board::Framebuffer::kHeight * 4>;

class WebScope {
 public:
  WebScope(const std::string& script, const uint8_t* eeprom, int eeprom_bytes, double speed)
      : speed_(speed) {
    auto& chip = board_.eeprom().contents();
    if (eeprom != nullptr && eeprom_bytes == static_cast<int>(board::Eeprom::kSize)) {
      std::copy(eeprom, eeprom + eeprom_bytes, chip.begin());
      last_eeprom_ = chip;
    } else {
      // A scope as shipped; the page keeps it from the first frame on.
      const std::vector<uint8_t> shipped = sim::shipped_eeprom();
      std::copy_n(shipped.begin(), std::min(shipped.size(), chip.size()), chip.begin());
      last_eeprom_.fill(0);
    }
    sim::ParsedScript parsed = sim::parse_script(script);
    board_.set_end_handler(
        [this](int status, const std::string& reason) { finish(status, reason); });
    board_.set_complaint_handler([this](const std::string& msg) {
      zw_js_log(("board complaint: " + msg).c_str());
      if (!finishing_) board_.end_run(sim::kExitFault, "firmware fault: a device model complained");
    });
    // Nobody reads the serial port in the browser; what it sends is let go.
    hooks_.on_serial_transmit([](uint8_t) {});
    timeline_.set_loop_passes([] { return platform::host::loop_passes; });
    // The page's scope runs on after its script, unlike zelvik3-sim --script: say so.
    if (!parsed.commands.empty())
      timeline_.on_script_end([this] {
        char line[160];
        std::snprintf(line, sizeof line,
                      "script: ended at %.3f s of virtual time; the scope keeps running "
                      "(zelvik3-sim --script ends its run here)",
                      seconds());
        zw_js_log(line);
      });
    timeline_.schedule(std::move(parsed.commands), false);
    schedule_frame(0);
  }

  board::ScopeBoard& board() { return board_; }
  sim::ModelHooks& hooks() { return hooks_; }

  void set_speed(double speed) {
    speed_ = speed;
    anchored_ = false;
  }

  // 0-4 the five keys (ok, up, down, left, right), 5 the power key.
  void hold(int key, bool down) {
    if (key < 0 || key > kPowerKey) return;
    Held& h = held_[static_cast<size_t>(key)];
    board::Clock& clock = board_.clock();
    if (down) {
      if (h.down) return;
      h.down = true;
      if (h.release != 0) {  // pressed again before the last tap's release
        clock.cancel(h.release);
        h.release = 0;
        return;
      }
      h.since = clock.now();
      press(key, true);
      return;
    }
    if (!h.down) return;
    h.down = false;
    const board::Time due = h.since + kMinHold;
    if (due <= clock.now()) {
      press(key, false);
      return;
    }
    h.release = clock.schedule_at(due, [this, key] {
      held_[static_cast<size_t>(key)].release = 0;
      press(key, false);
    });
  }

  // Script lines that take effect at once (signal, digital, battery, eeprom,
  // send) on the running scope. Empty on success, else why not.
  std::string command(const std::string& text) {
    sim::ParsedScript parsed = sim::parse_script(text);
    if (parsed.error) return parsed.error->describe();
    for (const sim::Command& c : parsed.commands) {
      const sim::Action& a = c.action;
      const bool at_once = std::holds_alternative<sim::SignalCmd>(a) ||
                           std::holds_alternative<sim::DigitalCounterCmd>(a) ||
                           std::holds_alternative<sim::DigitalConstCmd>(a) ||
                           std::holds_alternative<sim::BatteryCmd>(a) ||
                           std::holds_alternative<sim::EepromCmd>(a) ||
                           std::holds_alternative<sim::SendCmd>(a);
      if (!at_once)
        return sim::ScriptError{c.line, c.text,
                                "only signal, digital, battery, eeprom and send apply to the "
                                "running scope; run a whole script from power-on instead"}
            .describe();
    }
    for (const sim::Command& c : parsed.commands) timeline_.run(c);
    return {};
  }

  void shot(const std::string& name, const board::Framebuffer& fb) {
    to_rgba(fb, shot_rgba_);
    zw_js_shot(name.c_str(), shot_rgba_.data(), static_cast<int>(shot_rgba_.size()));
  }

 private:
  struct Held {
    bool down = false;
    board::Time since = 0;
    board::Clock::EventId release = 0;
  };

  void press(int key, bool down) {
    if (key == kPowerKey)
      hooks_.hold_power_key(down);
    else
      hooks_.hold_key(static_cast<sim::Key>(key), down);
  }

  void schedule_frame(board::Time at) {
    board_.clock().schedule_at(at, [this] {
      frame();
      schedule_frame(board_.clock().now() + kFramePeriod);
    });
  }

  // RGB565 widened as the PNG writer does (top bits repeated), rows top first.
  static void to_rgba(const board::Framebuffer& fb, Rgba& out) {
    constexpr int w = board::Framebuffer::kWidth, h = board::Framebuffer::kHeight;
    uint8_t* o = out.data();
    for (int row = 0; row < h; ++row) {
      const int y = h - 1 - row;
      for (int x = 0; x < w; ++x) {
        const unsigned p = fb.at(x, y);
        const unsigned r = p >> 11, g = (p >> 5) & 0x3Fu, b = p & 0x1Fu;
        *o++ = static_cast<uint8_t>(r << 3 | r >> 2);
        *o++ = static_cast<uint8_t>(g << 2 | g >> 4);
        *o++ = static_cast<uint8_t>(b << 3 | b >> 2);
        *o++ = 255;
      }
    }
  }

  void send_picture() {
    to_rgba(board_.lcd().picture(), rgba_);
    sent_pixels_ = board_.lcd().pixels();
    sent_backlight_ = board_.lcd().backlight_on();
    zw_js_frame(rgba_.data(), static_cast<int>(rgba_.size()), seconds(), ratio_,
                hooks_.powered() ? 1 : 0);
  }

  void send_eeprom() {
    const auto& now = board_.eeprom().contents();
    if (now == last_eeprom_) return;
    last_eeprom_ = now;
    zw_js_eeprom(now.data(), static_cast<int>(now.size()));
  }

  double seconds() const {
    return static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond;
  }

  void frame() {
    const double wall = emscripten_get_now();
    const double virt_ms = static_cast<double>(board_.clock().now()) / board::kUnitsPerMs;
    if (wall - ratio_wall_ >= kRatioWindowMs) {
      if (ratio_wall_ > 0) ratio_ = (virt_ms - ratio_virt_) / (wall - ratio_wall_);
      ratio_wall_ = wall;
      ratio_virt_ = virt_ms;
      zw_js_stats(seconds(), ratio_);
    }
    const bool changed =
        board_.lcd().pixels() != sent_pixels_ || board_.lcd().backlight_on() != sent_backlight_;
    if (changed && wall - picture_wall_ >= kPictureMs) {
      picture_wall_ = wall;
      send_picture();
    }
    send_eeprom();

    double sleep_ms = 0;
    if (speed_ > 0) {
      if (!anchored_) {
        anchored_ = true;
        wall0_ = wall;
        virt0_ = virt_ms;
      }
      const double due = wall0_ + (virt_ms - virt0_) / speed_;
      if (due > wall) {
        sleep_ms = due - wall;
      } else if (wall - due > kMaxLagMs) {
        wall0_ = wall;
        virt0_ = virt_ms;
      }
    }
    if (sleep_ms >= 1 || wall - yield_wall_ >= kYieldMs) {
      emscripten_sleep(static_cast<unsigned>(sleep_ms));
      yield_wall_ = emscripten_get_now();
      zw_js_poll();
    }
  }

  [[noreturn]] void finish(int status, const std::string& reason) {
    if (!finishing_) {
      finishing_ = true;
      board_.trace().flush();
      send_eeprom();
      send_picture();
      zw_js_end(status, reason.c_str(), seconds());
    }
    zw_js_halt();
    __builtin_unreachable();
  }

  board::ScopeBoard board_;
  sim::ModelHooks hooks_{board_};
  sim::Timeline timeline_{board_, hooks_, "."};
  std::array<Held, kPowerKey + 1> held_{};
  std::array<uint8_t, board::Eeprom::kSize> last_eeprom_{};
  Rgba rgba_{}, shot_rgba_{};
  uint64_t sent_pixels_ = ~uint64_t{0};
  bool sent_backlight_ = false;
  bool finishing_ = false;
  double speed_;
  bool anchored_ = false;
  double wall0_ = 0, virt0_ = 0;
  double ratio_ = 0, ratio_wall_ = 0, ratio_virt_ = 0;
  double picture_wall_ = 0, yield_wall_ = 0;
};

WebScope* g_scope = nullptr;

}  // namespace

namespace web {

void shot(const std::string& name, const board::Framebuffer& fb) {
  if (g_scope != nullptr) g_scope->shot(name, fb);
}

}  // namespace web

extern "C" {

// Why `script` would not run (the first bad line), or an empty text.
EMSCRIPTEN_KEEPALIVE const char* zw_check(const char* script) {
  static std::string why;
  sim::ParsedScript parsed = sim::parse_script(script);
  why = parsed.error ? parsed.error->describe() : std::string();
  return why.c_str();
}

// Powers the scope on with `eeprom` (4096 bytes, or none for the shipped one)
// and runs `script` from time 0, then goes on until the page ends the run.
// `speed`: virtual seconds per wall second, 0 as fast as possible.
EMSCRIPTEN_KEEPALIVE int zw_run(const char* script, const uint8_t* eeprom, int eeprom_bytes,
                                double speed) {
  // Lives as long as the worker; the firmware holds on to it.
  g_scope = new WebScope(script, eeprom, eeprom_bytes, speed);
  glue::attach(g_scope->board());
  zelvik3_firmware_main();
  g_scope->board().end_run(sim::kExitFault, "firmware fault: main returned");
  return sim::kExitFault;
}

EMSCRIPTEN_KEEPALIVE void zw_hold(int key, int down) {
  if (g_scope != nullptr) g_scope->hold(key, down != 0);
}

EMSCRIPTEN_KEEPALIVE const char* zw_command(const char* text) {
  static std::string why;
  why = g_scope != nullptr ? g_scope->command(text) : "the scope is not running";
  return why.c_str();
}

EMSCRIPTEN_KEEPALIVE void zw_speed(double speed) {
  if (g_scope != nullptr) g_scope->set_speed(speed);
}

}  // extern "C"
