// How a run ends. Every end goes through the board's end handler: the
// finishers run (window closed, EEPROM image written back), the trace is
// flushed, the reason goes to standard error and the process exits with the
// status. The firmware never returns, so the end is a process exit.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

enum ExitStatus : int { kExitOk = 0, kExitFault = 1, kExitUsage = 2, kExitInterrupted = 130 };

class RunControl {
 public:
  explicit RunControl(board::Board& b);
  // Runs at the end, in the order added; a finisher may raise the status
  // (a failed EEPROM write-back turns 0 into 2).
  void add_finisher(std::function<void(int& status)> fn);
  // Device-model complaints are firmware faults: the first one ends the run.
  // SIGSEGV and friends in the firmware are its hard faults.
  void install();
  // Ctrl-C or SIGTERM arrived; polled from a clock event.
  static bool interrupted();

 private:
  [[noreturn]] void finish(int status, const std::string& reason);
  board::Board& board_;
  std::vector<std::function<void(int&)>> finishers_;
  bool finishing_ = false;
};

}  // namespace sim
