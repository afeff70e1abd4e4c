/*
 * The first call anchors virtual time to wall time; later calls sleep until due, or anchor afresh
 * when too far behind.
 */
#include "pacer.h"

#include <thread>

namespace sim {

namespace {
constexpr auto kMaxLag = std::chrono::milliseconds(200);
}

void Pacer::pace(board::Time now) {
  using namespace std::chrono;
  const auto wall = steady_clock::now();
  if (!anchored_) {
    anchored_ = true;
    wall0_ = wall;
    virtual0_ = now;
    return;
  }
  // 900 units past the anchor are due 500 ns after it.
  const auto due = wall0_ + nanoseconds((now - virtual0_) * 5 / 9);  // 1.8 units per ns
  if (due > wall) {
    std::this_thread::sleep_until(due);
  } else if (wall - due > kMaxLag) {
    wall0_ = wall;
    virtual0_ = now;
  }
}

}  // namespace sim
