// Changing inputs for the soak: every few seconds of virtual time one of the
// two analog channels gets a new signal (sine, square, triangle, DC or noise
// at a random frequency, amplitude and offset) or the digital input a new
// counter rate or constant pattern.
#pragma once
#include <array>
#include <cstdint>
#include <random>

#include "board/scope_board.h"

namespace soak {

class SignalShuffler {
 public:
  SignalShuffler(board::ScopeBoard& b, uint64_t seed) : board_(b), rng_(seed) {}
  void start(board::Time at);

  uint64_t changes() const { return changes_; }
  // Changes per wave (sine, square, triangle, dc, noise) on the analog
  // inputs, then counter and constant on the digital input.
  const std::array<uint64_t, 7>& per_kind() const { return per_kind_; }

 private:
  void change();
  double log_uniform(double lo, double hi);

  board::ScopeBoard& board_;
  std::mt19937_64 rng_;
  uint64_t changes_ = 0;
  std::array<uint64_t, 7> per_kind_{};
};

}  // namespace soak
