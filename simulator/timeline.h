// Turns a parsed script into events on the board's virtual clock. Commands
// follow one another: wait, press and power take their time, wait-until as
// long as its state takes to come, the others take effect at once. The script starts at time 0,
// while the power-on hold of the power key (300 ms) runs beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "model_hooks.h"
#include "script.h"

namespace sim {

constexpr board::Time kPowerOnHold = 300 * board::kUnitsPerMs;
// The longest a script may span, its wait-untils at their time-outs: the
// virtual clock would wrap after some 10^10 s. Each line's own duration is
// at most 10^6 s, so the sum cannot wrap before it is checked.
constexpr board::Time kMaxScriptTime = 10'000'000ull * board::kUnitsPerSecond;

class Timeline {
 public:
  Timeline(board::Board& b, ModelHooks& hooks, std::string shots_dir)
      : board_(b), hooks_(hooks), shots_dir_(std::move(shots_dir)) {}

  // The first command whose model this board does not have yet, or that
  // compares with a shot not taken before it.
  std::optional<ScriptError> check(const std::vector<Command>& commands) const;

  // With `end_at_script_end` the run ends after the last command; `quit`
  // always ends it.
  void schedule(std::vector<Command> commands, bool end_at_script_end);
  // Called after the last command of a run that goes on past its script.
  void on_script_end(std::function<void()> fn) { at_end_ = std::move(fn); }

  // Main-loop passes begun since power-on, for `wait-until main-screen`: the
  // start-up draws the whole main screen before the first pass, and the
  // first pass ends with the traces drawn over it once (where a capture fits
  // in a pass: the slow time bases' captures take several).
  void set_loop_passes(std::function<uint64_t()> fn) { loop_passes_ = std::move(fn); }

  // Carries out `c` now (a press's release is scheduled; `c` need not
  // outlive the call).
  void run(const Command& c);

 private:
  // Schedules the commands from `first` on, starting at `t`, up to and
  // including the next wait-until (whose end schedules the rest).
  void schedule_from(size_t first, board::Time t);
  void poll_wait(size_t index, board::Time deadline);
  // Whether `u`'s state holds; with `now`, what the board shows instead
  // (only wanted for the time-out's message).
  bool reached(const WaitUntilCmd& u, std::string* now) const;
  bool end_at_script_end_ = false;
  // The shots a wait-until screen compares with, as last taken.
  std::map<std::string, board::Framebuffer> shots_;
  bool trace_seen_ = false;  // for wait-until trace
  std::function<uint64_t()> loop_passes_;
  std::function<void()> at_end_;
  board::Board& board_;
  ModelHooks& hooks_;
  std::string shots_dir_;
  std::vector<Command> commands_;  // the events point into it
};

}  // namespace sim
