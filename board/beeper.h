// The beeper on PC13. Counts the level changes of the line; once the line has
// been quiet for 10 ms the beep is over and traced as `beep N` with its toggle
// count. A change that follows the previous one within 50 us is too short to
// be heard and is not counted (the beeper handler drives the line low right
// after its last toggle).
#pragma once
#include <cstdint>

#include "board/board.h"

namespace board {

class Beeper {
 public:
  static constexpr int kPin = 13;
  static constexpr Time kQuiet = 10 * kUnitsPerMs;
  static constexpr Time kGlitch = 50 * kUnitsPerUs;
  explicit Beeper(Board& b);
  ~Beeper();

  uint64_t beeps() const { return beeps_; }
  unsigned last_toggles() const { return last_; }
  bool sounding() const { return toggles_ > 0; }
  // Ends a beep still sounding (the run is ending).
  void finish();

 private:
  void edge();
  Board& board_;
  unsigned toggles_ = 0, last_ = 0;
  uint64_t beeps_ = 0;
  Time last_edge_ = 0;
  Clock::EventId quiet_ = 0;
};

}  // namespace board
