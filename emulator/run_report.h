// What a run did, for the end of the run and the benches: the counters, the
// main loop's passes (a ring of the newest) and the few lines that sum them up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace emu {

class ElfImage;

struct RunStats {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint64_t blocks = 0;
  uint64_t exceptions = 0;  // entries, tail-chained ones included
  uint64_t tail_chains = 0;
  uint32_t deepest_sp = 0;  // lowest stack address written or about to be
  // Main-loop passes: sums over the passes completed (from one entry of the
  // loop hook to the next), and the largest pass.
  uint64_t passes = 0;
  uint64_t pass_instructions = 0, pass_cycles = 0, pass_accesses = 0;
  uint64_t max_pass_instructions = 0, max_pass_cycles = 0;
};

// One main-loop pass: from one entry of the loop hook to the next.
struct PassRecord {
  board::Time start = 0;  // virtual time at its entry
  uint64_t instructions = 0, cycles = 0, accesses = 0;
};

struct StackBounds {
  uint32_t bottom = 0, top = 0;  // [bottom, top)
  uint32_t initial_sp = 0;
  bool from_symbol = false;  // pulStack found; else the whole RAM
};

// The main loop's passes: each entry of the loop closes the pass before it.
class PassLog {
 public:
  explicit PassLog(size_t limit) : limit_(limit) {}
  // At the loop's entry, with the run's counters and the virtual time then.
  void loop_entry(RunStats& stats, uint64_t accesses, board::Time now);
  // The newest completed passes (at most `limit`), oldest first.
  std::vector<PassRecord> passes() const;
  // Passes a second in virtual time over the run's second half; 0 when too few.
  double rate() const;

 private:
  size_t limit_;
  uint64_t start_instructions_ = 0, start_cycles_ = 0, start_accesses_ = 0;
  board::Time start_time_ = 0;
  std::vector<PassRecord> log_;  // a ring once full; next_ is its oldest
  size_t next_ = 0;
};

struct RunSummary {
  const RunStats& stats;
  const StackBounds& stack;
  const PassLog& passes;
  const std::string& loop_symbol;
  bool loop_found;
  uint32_t last_block;
};

// What went on, in a few lines for the end of a run.
std::string run_report(const RunSummary& run, const ElfImage& image);

}  // namespace emu
