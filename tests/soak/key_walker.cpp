#include "key_walker.h"

#include <cstdio>

namespace soak {

namespace {

constexpr std::array<board::Key, KeyWalker::kKeys> kKeyOf{
    board::Key::Ok, board::Key::Up, board::Key::Down, board::Key::Left, board::Key::Right};
enum : int { kOk, kUp, kDown, kLeft, kRight };

// Weight per key point the leaving key gains with each key spent in a place.
constexpr double kDwellPull = 6.0;
constexpr int kRepeatPercent = 35;
constexpr int kRepeatDwell = 6;

}  // namespace

const char* KeyWalker::key_name(int k) {
  static constexpr const char* kNames[kKeys] = {"ok", "up", "down", "left", "right"};
  return kNames[k];
}

void KeyWalker::start(board::Time at) {
  board_.clock().schedule_at(at, [this] { press(); });
}

board::Time KeyWalker::uniform_ms(double lo, double hi) {
  return board::ms(std::uniform_real_distribution<double>(lo, hi)(rng_));
}

int KeyWalker::choose(Place p) {
  if (p != last_place_) {
    last_place_ = p;
    dwell_ = 0;
  }
  const double pull = kDwellPull * dwell_++;
  std::array<double, kKeys> w{};
  switch (p) {
    case Place::Main:
      w = {20, 30, 16, 17, 17};
      break;
    case Place::SubMenu:
      w = {25, 30, 20 + pull, 12, 13};
      break;
    case Place::DigitMenu:
      w = {10 + pull, 20, 20, 25, 25};
      break;
    case Place::TrigPosition:
      w = {10 + pull, 25, 25, 20, 20};
      break;
  }
  // Runs of one key carry the walk along the button ring and through a
  // button's values (V/div rows, time bases, levels) instead of dithering;
  // not once a place has held the walk long enough for its way out to count.
  if (last_key_ >= 0 && (p == Place::Main || dwell_ <= kRepeatDwell) &&
      std::uniform_int_distribution<int>(0, 99)(rng_) < kRepeatPercent) {
    return last_key_;
  }
  last_key_ = std::discrete_distribution<int>(w.begin(), w.end())(rng_);
  return last_key_;
}

void KeyWalker::press() {
  if (paused_) {
    board_.clock().schedule_in(board::ms(200), [this] { press(); });
    return;
  }
  const Place place = probe_ ? probe_() : Place::Main;
  const int k = choose(place);
  ++presses_;
  ++per_key_[k];
  // The key scan ticks about every 139 ms and repeats after four skipped
  // ticks, so a hold of a second or more auto-repeats.
  const bool hold = std::uniform_int_distribution<int>(0, 99)(rng_) < 15;
  if (hold) ++long_holds_;
  const board::Time duration = hold ? uniform_ms(800, 3500) : uniform_ms(150, 320);
  // Mostly a brisk hand; now and then a pause that lets captures, slow
  // time bases and the measurement averages run.
  const board::Time gap = std::uniform_int_distribution<int>(0, 9)(rng_) == 0
                              ? uniform_ms(1500, 5000)
                              : uniform_ms(100, 600);
  if (log_) {
    static constexpr const char* kPlaces[] = {"main", "sub-menu", "digit menu", "trigger position"};
    std::printf("soak: %.3f s: %s %.0f ms on %s\n",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond, key_name(k),
                static_cast<double>(duration) / board::kUnitsPerMs,
                kPlaces[static_cast<int>(place)]);
  }
  board_.cpld().set_keys(board::key_code(kKeyOf[k]));
  board_.clock().schedule_in(duration, [this, gap] {
    board_.cpld().set_keys(board::key_code(board::Key::None));
    board_.clock().schedule_in(gap, [this] { press(); });
  });
}

}  // namespace soak
