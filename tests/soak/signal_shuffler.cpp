#include "signal_shuffler.h"

#include <cmath>

namespace soak {

void SignalShuffler::start(board::Time at) {
  board_.clock().schedule_at(at, [this] { change(); });
}

double SignalShuffler::log_uniform(double lo, double hi) {
  return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng_));
}

void SignalShuffler::change() {
  ++changes_;
  const int target = std::uniform_int_distribution<int>(0, 4)(rng_);
  if (target < 4) {
    // From far below one step of the most sensitive row to beyond the screen
    // of the least sensitive one; time bases from 25 ns to 1 s per division.
    const int wave = std::uniform_int_distribution<int>(0, 4)(rng_);
    const double freq = log_uniform(0.5, 20e6);
    const double vpp = log_uniform(0.002, 150.0);
    const double offset =
        std::uniform_int_distribution<int>(0, 1)(rng_) == 0
            ? 0.0
            : std::uniform_real_distribution<double>(-1.0, 1.0)(rng_) * log_uniform(0.01, 60.0);
    board::AnalogFrontEnd& fe = target % 2 == 0 ? board_.front_a() : board_.front_b();
    fe.set_signal(static_cast<board::Wave>(wave), freq, vpp, offset);
    ++per_kind_[wave];
  } else if (std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
    board_.digital().set_counter(log_uniform(1.0, 50e6));
    ++per_kind_[5];
  } else {
    board_.digital().set_constant(static_cast<uint8_t>(rng_()));
    ++per_kind_[6];
  }
  const double next_ms = log_uniform(1500.0, 12000.0);
  board_.clock().schedule_in(board::ms(next_ms), [this] { change(); });
}

}  // namespace soak
