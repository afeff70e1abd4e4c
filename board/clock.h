// Virtual time and the event scheduler every device model runs on.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace board {

// One unit is 1/1.8 GHz: a 72 MHz CPU cycle (25 units), a 9 MHz SysTick tick
// (200 units) and a 10 ns CPLD point (18 units) are all whole numbers.
using Time = uint64_t;
constexpr Time kUnitsPerSecond = 1800000000ull;
constexpr Time kUnitsPerMs = 1800000ull;
constexpr Time kUnitsPerUs = 1800ull;
constexpr Time kUnitsPerCpuCycle = 25ull;
constexpr Time us(double v) { return static_cast<Time>(v * kUnitsPerUs + 0.5); }
constexpr Time ms(double v) { return static_cast<Time>(v * kUnitsPerMs + 0.5); }
constexpr Time ns_10(uint64_t tens) { return tens * 18ull; }
inline double to_us(Time t) { return static_cast<double>(t) / kUnitsPerUs; }

class Clock {
 public:
  using EventId = uint64_t;
  Time now() const { return now_; }
  EventId schedule_at(Time at, std::function<void()> fn);
  EventId schedule_in(Time delay, std::function<void()> fn) {
    return schedule_at(now_ + delay, std::move(fn));
  }
  void cancel(EventId id);
  // Time of the earliest pending event, or UINT64_MAX.
  Time next_event() const;
  // Moves time forward to `t`, running every event due on the way in order.
  void advance_to(Time t) {
    if (t < next_at_) {
      if (t > now_) now_ = t;
      return;
    }
    run_due(t);
  }
  void advance(Time d) { advance_to(now_ + d); }

 private:
  void run_due(Time t);
  void refresh_next() { next_at_ = events_.empty() ? kNever : events_.begin()->first.first; }
  static constexpr Time kNever = ~Time{0};
  Time now_ = 0;
  // Time of the first event, kept so that a step with nothing due stays cheap.
  Time next_at_ = kNever;
  EventId next_id_ = 1;
  std::map<std::pair<Time, EventId>, std::function<void()>> events_;
  std::map<EventId, Time> index_;
};

}  // namespace board
