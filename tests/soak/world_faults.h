// What the world does to the scope during the soak, one fault every 15 to 40
// seconds of virtual time:
//   - serial traffic in stand-alone mode: random bytes, damaged frames (a good
//     frame with one byte changed) and good frames other than the mode
//     request; none of them may be answered;
//   - an I2C bus error, half of them while the LCD is selected (mid-draw),
//     its prompt answered with OK a little later;
//   - the EEPROM gone for a few seconds;
//   - the power key held until the scope asks for its release, and a power
//     cut at a random moment, half of them during the power-off save. These
//     end a scope, so each runs in a child forked from the running one: the
//     power-off must come, with a valid record saved; after a cut a fresh
//     scope booted from the EEPROM as the cut left it must load either the
//     record that was there before or the one the save was writing.
// Each fault starts on the main menu, where its messages cover no menu
// window, and the keys rest from then until its check has run (the serial
// traffic excepted): a PC session (the mode request answered, a stop echoed,
// the exit) and the main screen drawn again after it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "board/scope_board.h"

namespace soak {

class WorldFaults {
 public:
  enum Kind { Serial, BusError, EepromGone, PowerKey, PowerCut, kKinds };

  WorldFaults(board::ScopeBoard& b, uint64_t seed, std::string work_dir)
      : board_(b), rng_(seed), dir_(std::move(work_dir)) {}
  // Whether the scope shows its main menu (no sub-menu), where faults start.
  void set_main_probe(std::function<bool()> probe) { at_main_ = std::move(probe); }
  // Stops and restarts the key presses.
  void set_key_pause(std::function<void(bool)> pause) { pause_keys_ = std::move(pause); }
  // True in a child forked for a power fault: the soak's own end is not its.
  bool in_child() const { return in_child_; }
  void on_failure(std::function<void(const std::string&)> fn) { fail_ = std::move(fn); }
  // Counts the panel's pixels, for the main screen's redraw.
  void pixel() { ++pixels_; }
  // The program that checks a cut's EEPROM (this soak, run with --check-load).
  void set_checker(std::string path) { checker_ = std::move(path); }
  void start(board::Time at);

  const std::array<uint64_t, kKinds>& per_kind() const { return per_kind_; }
  uint64_t checks() const { return checks_; }
  uint64_t cuts_during_save() const { return cuts_during_save_; }
  uint64_t bus_errors_mid_draw() const { return bus_errors_mid_draw_; }
  static const char* kind_name(int k);

  // The --check-load mode: boots a scope from `cut` and returns the exit
  // status (0: it loaded the record of `old_image` or of `new_image`).
  static int check_load(const std::string& cut, const std::string& old_image,
                        const std::string& new_image);

 private:
  void next_fault(int tries = 0);
  void serial();
  void bus_error();
  void eeprom_gone();
  void power(bool cut);
  void check(int tries);
  void after(board::Time delay);
  board::Time uniform_ms(double lo, double hi);

  board::ScopeBoard& board_;
  std::mt19937_64 rng_;
  std::string dir_, checker_;
  std::function<bool()> at_main_;
  std::function<void(bool)> pause_keys_;
  bool in_child_ = false;
  std::function<void(const std::string&)> fail_;
  uint64_t pixels_ = 0;
  std::array<uint64_t, kKinds> per_kind_{};
  uint64_t checks_ = 0, cuts_during_save_ = 0, bus_errors_mid_draw_ = 0;
  bool adopted_record_ = false;
  bool prompt_possible_ = false;
};

}  // namespace soak
