// --serial pty: a real pseudo-terminal in raw mode stands for the scope's
// serial port. What a program writes to it goes into the receiver at line
// rate; what the scope transmits comes out of it. Like a real serial line
// the bridge carries no more than the line rate: it takes bytes from the
// pty only while the line holds fewer than kLineBuffer, so a flood waits in
// the pty (its writer blocks) instead of growing the simulator, and what the
// firmware does not read in time is lost in the receiver's overruns.
#pragma once
#include <cstdint>
#include <string>

#include "model_hooks.h"

namespace sim {

class SerialBridge {
 public:
  explicit SerialBridge(ModelHooks& hooks) : hooks_(hooks) {}
  ~SerialBridge();
  SerialBridge(const SerialBridge&) = delete;
  SerialBridge& operator=(const SerialBridge&) = delete;

  // Empty on success, else why the pty could not be made.
  std::string open();
  const std::string& path() const { return path_; }
  // Moves what the other side wrote onto the line (called from a clock event).
  void poll();
  static constexpr size_t kLineBuffer = 256;
  // Bytes dropped because nobody read the other side.
  uint64_t dropped() const { return dropped_; }

 private:
  void transmit(uint8_t b);
  ModelHooks& hooks_;
  int master_ = -1;
  // Held open so the master does not read as hung up while no program has
  // the port open.
  int slave_ = -1;
  std::string path_;
  uint64_t dropped_ = 0;
};

}  // namespace sim
