/*
 * Runs a polling loop on a new thread, restarting an idle timer whenever the counter changes. The
 * returned thread must be joined or detached, and the stop flag, held by reference, must outlive
 * it.
 */
#include "board/stall_watch.h"

namespace board {

std::thread watch_for_stall(std::function<uint64_t()> progress, double seconds,
                            std::chrono::milliseconds poll, const std::atomic<bool>& stop,
                            std::function<void(double idle_seconds)> on_stall) {
  return std::thread(
      [progress = std::move(progress), seconds, poll, &stop, on_stall = std::move(on_stall)] {
        uint64_t last = progress();
        auto since = std::chrono::steady_clock::now();
        while (!stop) {
          std::this_thread::sleep_for(poll);
          const uint64_t now = progress();
          if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
            continue;
          }
          const double idle =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
          // If on_stall returns, it is called again at each poll until progress changes or stop is
          // set.
          if (idle > seconds) on_stall(idle);
        }
      });
}

}  // namespace board
