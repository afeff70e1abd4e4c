#include "model_hooks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "png_writer.h"

namespace sim {

namespace {

// Key line of each key in CPLD register 9 (OK 15, Up 23, Down 27, Right 29,
// Left 30 with only that key held).
constexpr std::array<uint8_t, 5> kKeyLine{
    0x10,  // Key::Ok
    0x08,  // Key::Up
    0x04,  // Key::Down
    0x01,  // Key::Left
    0x02,  // Key::Right
};

std::string not_yet(const char* what) {
  return std::string("not available yet: the board has no ") + what + " model in this build";
}

}  // namespace

ModelHooks::ModelHooks(board::ScopeBoard& b) : board_(b) {}

std::string ModelHooks::missing(const Action& a) const {
  struct Visitor {
    const ModelHooks& h;
    std::string operator()(const WaitCmd&) const { return {}; }
    std::string operator()(const QuitCmd&) const { return {}; }
    std::string operator()(const PressCmd&) const { return {}; }
    std::string operator()(const PowerCmd&) const {
      return h.has_power_key() ? std::string() : not_yet("power key");
    }
    std::string operator()(const ShotCmd&) const {
      return h.has_panel() ? std::string() : not_yet("panel");
    }
    std::string operator()(const SignalCmd&) const { return not_yet("analog front end"); }
    std::string operator()(const DigitalCounterCmd&) const { return not_yet("digital input"); }
    std::string operator()(const DigitalConstCmd&) const { return not_yet("digital input"); }
    std::string operator()(const BatteryCmd&) const { return not_yet("battery converter (ADC1)"); }
    std::string operator()(const EepromCmd&) const {
      return h.has_eeprom() ? std::string() : not_yet("EEPROM");
    }
    std::string operator()(const SendCmd&) const {
      return h.has_serial() ? std::string() : not_yet("serial port (USART1)");
    }
    std::string operator()(const FaultCmd& f) const {
      const auto names = h.fault_names();
      if (std::find(names.begin(), names.end(), f.name) != names.end()) return {};
      std::string known;
      for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
      return "no model on this board provides the fault \"" + f.name + "\" (available: " + known +
             ")";
    }
  };
  return std::visit(Visitor{*this}, a);
}

void ModelHooks::hold_key(Key k, bool held) {
  int& n = held_[static_cast<size_t>(k)];
  n = std::max(0, n + (held ? 1 : -1));
  const uint8_t code = key_code();
  board_.cpld().set_keys(code);
  if (code != last_code_) board_.trace().line("keys", "0x%02x", code);
  last_code_ = code;
}

uint8_t ModelHooks::key_code() const {
  uint8_t code = 0x1F;
  for (size_t i = 0; i < held_.size(); ++i)
    if (held_[i] > 0) code &= static_cast<uint8_t>(~kKeyLine[i]);
  return code;
}

bool ModelHooks::has_power_key() const { return false; }
void ModelHooks::hold_power_key(bool) {}
// PC15 holds the supply on.
bool ModelHooks::powered() const { return board_.gpioc().level(15); }

void ModelHooks::apply_signal(const SignalCmd&) {}
void ModelHooks::apply_digital_counter(const DigitalCounterCmd&) {}
void ModelHooks::apply_digital_const(const DigitalConstCmd&) {}
void ModelHooks::apply_battery(const BatteryCmd&) {}
void ModelHooks::apply_eeprom(const EepromCmd&) {}
void ModelHooks::set_seed(uint64_t) {}

void ModelHooks::apply_fault(const FaultCmd& f) {
  if (f.name == kCpuStall) {
    // The CPU stops touching the bus, as firmware caught in a loop that reads
    // no register; only the wall-clock watchdog can end this.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::vector<std::string> ModelHooks::fault_names() const { return {kCpuStall}; }

bool ModelHooks::has_eeprom() const { return false; }
size_t ModelHooks::eeprom_size() const { return 0; }
std::vector<uint8_t> ModelHooks::eeprom_image() const { return {}; }
void ModelHooks::load_eeprom_image(const std::vector<uint8_t>&) {}

bool ModelHooks::has_serial() const { return false; }
void ModelHooks::receive_serial(uint8_t) {}
void ModelHooks::on_serial_transmit(std::function<void(uint8_t)>) {}

bool ModelHooks::has_panel() const { return true; }

bool ModelHooks::panel_pixels(std::vector<uint16_t>& out) const {
  out = board_.lcd().picture().pixels;
  return true;
}

std::string ModelHooks::write_panel_png(const std::string& path) const {
  // The framebuffer, not the dimmed picture: a shot shows what was drawn
  // whatever the backlight does at that moment.
  return board::write_png(path, board_.lcd().framebuffer());
}

}  // namespace sim
