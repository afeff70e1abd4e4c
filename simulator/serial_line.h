// The wire into the scope's serial receiver: 921600 baud, 8N1, so one byte
// lands every ten bit times, queued behind the bytes already on the line.
#pragma once
#include <cstdint>
#include <vector>

#include "clock.h"
#include "model_hooks.h"

namespace sim {

class SerialLine {
 public:
  static constexpr uint64_t kBaud = 921600;
  SerialLine(board::Clock& clock, ModelHooks& hooks) : clock_(clock), hooks_(hooks) {}
  void queue(const std::vector<uint8_t>& bytes);
  void queue(const uint8_t* bytes, size_t n);

 private:
  board::Clock& clock_;
  ModelHooks& hooks_;
  // The end of the last queued frame, in quarter units: a frame is
  // 10 / 921600 s = 19531.25 units.
  uint64_t line_free_q_ = 0;
};

}  // namespace sim
