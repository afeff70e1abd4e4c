/*
 * Derives the supply state from the key and the latch, and ends the run when both are gone or the
 * supply is cut.
 */
#include "board/power_supply.h"

namespace board {

PowerSupply::PowerSupply(Board& b) : board_(b) {
  b.gpioc().drive(kKeyPin, 0, "the power key");
  b.gpioc().on_change(kLatchPin, [this](bool) { check(); });
}

bool PowerSupply::latched() const { return board_.gpioc().level(kLatchPin); }

void PowerSupply::set_key(bool held) {
  key_ = held;
  board_.gpioc().drive(kKeyPin, held ? 1 : 0, "the power key");
  check();
}

void PowerSupply::check() {
  const bool now_on = key_ || latched();
  // Needs `on_` from an earlier check, so starting with key and latch both low does not count as a
  // power off.
  if (on_ && !now_on && !off_) {
    off_ = true;
    on_ = false;
    if (before_off_) before_off_();
    board_.trace().line("power", "off");
    board_.end_run(0, "power off");
    return;
  }
  on_ = now_on;
}

void PowerSupply::cut() {
  if (off_) return;
  off_ = true;
  on_ = false;
  if (on_cut_) on_cut_();
  if (before_off_) before_off_();
  board_.trace().line("power", "cut");
  board_.end_run(0, "power cut");
}

}  // namespace board
