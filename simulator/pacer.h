// Paces virtual time to the wall clock: called from a clock event, it sleeps
// until the wall clock has caught up with virtual time. A run that falls
// behind (a slow machine) goes on at its own speed instead of racing to catch up.
#pragma once
#include <chrono>

#include "board/clock.h"

namespace sim {

class Pacer {
 public:
  void pace(board::Time now);

 private:
  bool anchored_ = false;
  std::chrono::steady_clock::time_point wall0_;
  board::Time virtual0_ = 0;
};

}  // namespace sim
