// Where the simulator's inputs and outputs meet the device models of the
// scope board: the keys, the power key, signal sources, the battery reading,
// the EEPROM, the serial receiver, faults, the panel's pixels.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board/scope_board.h"
#include "script.h"

namespace sim {

class ModelHooks {
 public:
  explicit ModelHooks(board::ScopeBoard& b);

  // Why `a` cannot run on this board (a fault no model provides); empty
  // when it can.
  std::string missing(const Action& a) const;

  // Keys (and the power key) may be held by the script, the power-on hold
  // and the window at once; the CPLD's key
  // lines read low for every held key. Key code changes go into the trace.
  void hold_key(Key k, bool held);
  // Called with the key lines' code (keys.h) whenever it changes.
  void on_keys(std::function<void(uint8_t)> fn) { on_keys_ = std::move(fn); }
  uint8_t key_code() const;

  void hold_power_key(bool held);
  // The supply latch, for the window's title.
  bool powered() const;

  void apply_signal(const SignalCmd& s);
  void apply_digital_counter(const DigitalCounterCmd& d);
  void apply_digital_const(const DigitalConstCmd& d);
  void apply_battery(const BatteryCmd& b);
  void apply_eeprom(const EepromCmd& e);
  void apply_fault(const FaultCmd& f);
  void set_seed(uint64_t seed);
  // The inputs as last set (by the script or the window); at power-up 0 V
  // on both channels and a constant 0 on the digital input.
  const SignalCmd& signal(Channel c) const { return signals_[c == Channel::A ? 0 : 1]; }
  struct DigitalState {
    bool counter = false;
    double freq_hz = 1000;
    uint8_t value = 0;
  };
  const DigitalState& digital() const { return digital_; }

  // --eeprom: the EEPROM model's image file (created blank when missing),
  // written back at the end. Empty on success, else why not.
  std::string open_eeprom_image(const std::string& path);
  std::string save_eeprom_image() const;
  // The EEPROM's contents without an image file (the demo's calibrated scope).
  void load_eeprom(const std::vector<uint8_t>& bytes);

  // The scope's serial line at 921600 baud: bytes into the receiver, one
  // frame after another, and every transmitted byte out to `fn`.
  void receive_serial(std::span<const uint8_t> bytes);
  void on_serial_transmit(std::function<void(uint8_t)> fn);
  // Bytes on the line not yet in the receiver, and bytes the receiver lost
  // because the firmware had not read the one before (overruns).
  size_t serial_pending() const;
  uint64_t serial_overruns() const;

  // What the eye sees on the panel (dimmed while the backlight is off):
  // RGB565, 400 x 240, row 0 is screen row 0 (the bottom).
  bool panel_pixels(std::vector<uint16_t>& out) const;
  // What the firmware drew, in screen coordinates (row 0 at the bottom).
  const board::Framebuffer& framebuffer() const;
  // A CPLD register as the firmware last wrote it.
  uint8_t cpld_register(int n) const;
  // NAME.png through the panel's PNG writer; empty on success, else why not.
  std::string write_panel_png(const std::string& path) const;

  // i2c-berr: a misplaced START or STOP on the I2C lines (the I2C1 model).
  static constexpr const char* kI2cBusError = "i2c-berr";
  static constexpr const char* kCpldReadback = "cpld-readback";
  static constexpr const char* kCpldDone = "cpld-done";
  // power-cut: the supply lost at once (the power supply model).
  static constexpr const char* kPowerCut = "power-cut";
  // cpu-stall: the simulator's own, for the watchdog.
  static constexpr const char* kCpuStall = "cpu-stall";
  std::vector<std::string> fault_names() const;

 private:
  board::ScopeBoard& board_;
  std::array<int, 5> held_{};
  int power_holds_ = 0;
  uint8_t last_code_ = 0x1F;
  std::array<SignalCmd, 2> signals_{SignalCmd{Channel::A, Wave::Dc, 0, 0, 0},
                                    SignalCmd{Channel::B, Wave::Dc, 0, 0, 0}};
  DigitalState digital_;
  std::function<void(uint8_t)> on_keys_;
};

}  // namespace sim
