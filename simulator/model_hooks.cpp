#include "model_hooks.h"

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "board/keys.h"
#include "png_writer.h"

namespace sim {

namespace {

// The line each key pulls low in CPLD register 9: the bit its code clears.
constexpr uint8_t line_of(board::Key k) {
  return static_cast<uint8_t>(0x1Fu & ~board::key_code(k));
}
constexpr std::array<uint8_t, 5> kKeyLine{
    line_of(board::Key::Ok),     // Key::Ok
    line_of(board::Key::Up),     // Key::Up
    line_of(board::Key::Down),   // Key::Down
    line_of(board::Key::Left),   // Key::Left
    line_of(board::Key::Right),  // Key::Right
};

}  // namespace

ModelHooks::ModelHooks(board::ScopeBoard& b) : board_(b) {}

std::string ModelHooks::missing(const Action& a) const {
  const auto* f = std::get_if<FaultCmd>(&a);
  if (f == nullptr) return {};
  const auto names = fault_names();
  if (std::find(names.begin(), names.end(), f->name) != names.end()) return {};
  std::string known;
  for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
  return "no model on this board provides the fault \"" + f->name + "\" (available: " + known + ")";
}

void ModelHooks::hold_key(Key k, bool held) {
  int& n = held_[static_cast<size_t>(k)];
  n = std::max(0, n + (held ? 1 : -1));
  const uint8_t code = key_code();
  board_.cpld().set_keys(code);
  if (code != last_code_) {
    board_.trace().line("keys", "0x%02x", code);
    if (on_keys_) on_keys_(code);
  }
  last_code_ = code;
}

uint8_t ModelHooks::key_code() const {
  uint8_t code = 0x1F;
  for (size_t i = 0; i < held_.size(); ++i)
    if (held_[i] > 0) code &= static_cast<uint8_t>(~kKeyLine[i]);
  return code;
}

void ModelHooks::hold_power_key(bool held) {
  power_holds_ = std::max(0, power_holds_ + (held ? 1 : -1));
  if ((power_holds_ > 0) != board_.power().key_held()) board_.power().set_key(power_holds_ > 0);
}

bool ModelHooks::powered() const { return board_.power().on(); }

void ModelHooks::apply_signal(const SignalCmd& s) {
  signals_[s.channel == Channel::A ? 0 : 1] = s;
  board::AnalogFrontEnd& fe = s.channel == Channel::A ? board_.front_a() : board_.front_b();
  board::Wave wave = board::Wave::Dc;
  switch (s.wave) {
    case Wave::Sine:
      wave = board::Wave::Sine;
      break;
    case Wave::Square:
      wave = board::Wave::Square;
      break;
    case Wave::Triangle:
      wave = board::Wave::Triangle;
      break;
    case Wave::Dc:
      wave = board::Wave::Dc;
      break;
    case Wave::Noise:
      wave = board::Wave::Noise;
      break;
  }
  fe.set_signal(wave, s.freq_hz, s.vpp, s.offset);
}

void ModelHooks::apply_digital_counter(const DigitalCounterCmd& d) {
  digital_.counter = true;
  digital_.freq_hz = d.freq_hz;
  board_.digital().set_counter(d.freq_hz);
}

void ModelHooks::apply_digital_const(const DigitalConstCmd& d) {
  digital_.counter = false;
  digital_.value = d.value;
  board_.digital().set_constant(d.value);
}
void ModelHooks::apply_battery(const BatteryCmd& b) { board_.battery().set_reading(b.raw); }
void ModelHooks::apply_eeprom(const EepromCmd& e) { board_.eeprom().set_present(e.present); }
void ModelHooks::set_seed(uint64_t seed) {
  board_.front_a().set_seed(seed);
  board_.front_b().set_seed(seed);
}

void ModelHooks::apply_fault(const FaultCmd& f) {
  if (f.name == kI2cBusError) {
    board_.i2c1().inject_bus_error();
  } else if (f.name == kCpldReadback) {
    board_.trace().line("cpld", "fault readback");
    board_.cpld().set_readback_fault();
  } else if (f.name == kCpldDone) {
    board_.trace().line("cpld", "fault done");
    board_.cpld().set_done_fault();
  } else if (f.name == kPowerCut) {
    board_.power().cut();
  } else if (f.name == kCpuStall) {
    // The CPU stops touching the bus, as firmware caught in a loop that reads
    // no register; only the wall-clock watchdog can end this.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::vector<std::string> ModelHooks::fault_names() const {
  return {kI2cBusError, kCpldReadback, kCpldDone, kPowerCut, kCpuStall};
}

std::string ModelHooks::open_eeprom_image(const std::string& path) {
  // The image is read now and replaced at the end: only a plain file of the
  // user's may be, never what a link points to, a FIFO that would block the
  // read, or a file the user made read-only.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (fs::exists(st)) {
    if (fs::is_symlink(st))
      return "--eeprom: " + path + " is a symbolic link; give the file it points to";
    if (!fs::is_regular_file(st)) return "--eeprom: " + path + " is not a regular file";
    // Root may write anything: the mode bits say what the user meant.
    if (::access(path.c_str(), W_OK) != 0 ||
        (st.permissions() & fs::perms::owner_write) == fs::perms::none)
      return "--eeprom: " + path + " is read-only (it is written back at the end)";
  }
  if (std::string e = board_.eeprom().open_image(path); !e.empty()) return "--eeprom: " + e;
  return {};
}

std::string ModelHooks::save_eeprom_image() const {
  if (std::string e = board_.eeprom().save_image(); !e.empty()) return "--eeprom: " + e;
  return {};
}

void ModelHooks::load_eeprom(const std::vector<uint8_t>& bytes) {
  auto& mem = board_.eeprom().contents();
  std::copy_n(bytes.begin(), std::min(bytes.size(), mem.size()), mem.begin());
}

void ModelHooks::receive_serial(std::span<const uint8_t> bytes) {
  board_.usart1().receive_from_host(bytes);
}

size_t ModelHooks::serial_pending() const { return board_.usart1().host_bytes_pending(); }

uint64_t ModelHooks::serial_overruns() const { return board_.usart1().overruns(); }

void ModelHooks::on_serial_transmit(std::function<void(uint8_t)> fn) {
  board_.usart1().set_transmit_handler(std::move(fn));
}

bool ModelHooks::panel_pixels(std::vector<uint16_t>& out) const {
  out = board_.lcd().picture().pixels;
  return true;
}

const board::Framebuffer& ModelHooks::framebuffer() const { return board_.lcd().framebuffer(); }

uint8_t ModelHooks::cpld_register(int n) const { return board_.cpld().reg(n); }

std::string ModelHooks::write_panel_png(const std::string& path) const {
  // The framebuffer, not the dimmed picture: a shot shows what was drawn
  // whatever the backlight does at that moment.
  return board::write_png(path, board_.lcd().framebuffer());
}

}  // namespace sim
