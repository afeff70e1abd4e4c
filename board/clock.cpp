#include "board/clock.h"

namespace board {

Clock::EventId Clock::schedule_at(Time at, std::function<void()> fn) {
  if (at < now_) at = now_;
  const EventId id = next_id_++;
  events_.emplace(std::make_pair(at, id), std::move(fn));
  index_.emplace(id, at);
  if (at < next_at_) next_at_ = at;
  return id;
}

void Clock::cancel(EventId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  events_.erase(std::make_pair(it->second, id));
  index_.erase(it);
  refresh_next();
}

Time Clock::next_event() const { return next_at_; }

void Clock::run_due(Time t) {
  while (!events_.empty() && events_.begin()->first.first <= t) {
    // The event leaves both maps before it runs, so its callback may schedule or cancel freely,
    // even with its own id.
    auto node = events_.extract(events_.begin());
    index_.erase(node.key().second);
    refresh_next();
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped()();
  }
  if (t > now_) now_ = t;
}

}  // namespace board
