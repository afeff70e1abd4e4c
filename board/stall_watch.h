// A wall-clock watch over a progress counter, for runs that can get stuck
// where no device model sees them (a loop that touches no register, an
// emulator that stops moving time).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace board {

// Polls `progress` every `poll` on a thread of its own; once it has not
// changed for `seconds` of wall time, calls `on_stall` with the idle time
// (which ends the process: the run is stuck). Ends when `stop` turns true.
std::thread watch_for_stall(std::function<uint64_t()> progress, double seconds,
                            std::chrono::milliseconds poll, const std::atomic<bool>& stop,
                            std::function<void(double idle_seconds)> on_stall);

}  // namespace board
