/*
 * Spaces bytes out at line rate by giving each its own clock event at the end of its frame.
 */
#include "serial_line.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint64_t kFrameQuarterUnits = 4 * board::kUnitsPerSecond * 10 / SerialLine::kBaud;
static_assert(kFrameQuarterUnits * SerialLine::kBaud == 4 * board::kUnitsPerSecond * 10);
}  // namespace

void SerialLine::queue(const std::vector<uint8_t>& bytes) { queue(bytes.data(), bytes.size()); }

void SerialLine::queue(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    line_free_q_ = std::max(line_free_q_, clock_.now() * 4) + kFrameQuarterUnits;
    // Rounds up to a whole unit: 78125 quarters become 19532, while line_free_q_ keeps the exact
    // sum.
    const board::Time at = (line_free_q_ + 3) / 4;
    const uint8_t b = bytes[i];
    clock_.schedule_at(at, [this, b] { hooks_.receive_serial(b); });
  }
}

}  // namespace sim
