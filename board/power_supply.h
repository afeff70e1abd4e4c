// The soft power switch: the power key (PC14 sense) and the supply latch
// (PC15). The supply is on while the key is held or the latch line is high;
// when both are gone the scope loses power: a `power off` trace line and the
// run ends (Board::end_run with status 0, "power off"). The key circuit drives
// PC14 high while the key is held and low while it is released.
//
// A power cut (a pulled battery, a failing contact) takes the supply away at
// once, whatever the key and the latch say: the devices that care hear it
// first (the EEPROM loses the write cycle under way), then a `power cut`
// trace line and the run ends with status 0, "power cut".
#pragma once
#include <functional>

#include "board/board.h"

namespace board {

class PowerSupply {
 public:
  static constexpr int kKeyPin = 14, kLatchPin = 15;
  explicit PowerSupply(Board& b);

  void set_key(bool held);
  bool key_held() const { return key_; }
  bool latched() const;
  bool on() const { return on_; }
  bool powered_off() const { return off_; }
  // Runs just before the run ends (devices that report at the end, such as
  // a beep still sounding).
  void before_off(std::function<void()> fn) { before_off_ = std::move(fn); }
  void cut();
  // Runs when the supply is cut, before the run ends.
  void on_cut(std::function<void()> fn) { on_cut_ = std::move(fn); }

 private:
  void check();
  Board& board_;
  bool key_ = false;
  bool on_ = false;
  bool off_ = false;
  std::function<void()> before_off_, on_cut_;
};

}  // namespace board
