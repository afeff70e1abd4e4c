#include "board/beeper.h"

namespace board {

Beeper::Beeper(Board& b) : board_(b) {
  b.gpioc().on_change(kPin, [this](bool) { edge(); });
}

Beeper::~Beeper() {
  if (quiet_ != 0) board_.clock().cancel(quiet_);
}

void Beeper::edge() {
  const Time now = board_.clock().now();
  if (toggles_ == 0 || now - last_edge_ >= kGlitch) ++toggles_;
  last_edge_ = now;
  if (quiet_ != 0) board_.clock().cancel(quiet_);
  quiet_ = board_.clock().schedule_in(kQuiet, [this] {
    quiet_ = 0;
    finish();
  });
}

void Beeper::finish() {
  if (toggles_ == 0) return;
  if (quiet_ != 0) board_.clock().cancel(quiet_);
  quiet_ = 0;
  board_.trace().line("beep", "%u", toggles_);
  last_ = toggles_;
  toggles_ = 0;
  ++beeps_;
}

}  // namespace board
