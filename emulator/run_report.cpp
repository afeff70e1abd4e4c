#include "run_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "elf_image.h"

namespace emu {

void PassLog::loop_entry(RunStats& stats, uint64_t accesses, board::Time now) {
  if (stats.passes > 0) {
    const uint64_t di = stats.instructions - start_instructions_;
    const uint64_t dc = stats.cycles - start_cycles_;
    stats.pass_instructions += di;
    stats.pass_cycles += dc;
    stats.pass_accesses += accesses - start_accesses_;
    stats.max_pass_instructions = std::max(stats.max_pass_instructions, di);
    stats.max_pass_cycles = std::max(stats.max_pass_cycles, dc);
    const PassRecord rec{start_time_, di, dc, accesses - start_accesses_};
    if (log_.size() < limit_) {
      log_.push_back(rec);
    } else if (!log_.empty()) {
      log_[next_] = rec;
      next_ = (next_ + 1) % log_.size();
    }
  }
  ++stats.passes;
  start_instructions_ = stats.instructions;
  start_cycles_ = stats.cycles;
  start_accesses_ = accesses;
  start_time_ = now;
}

std::vector<PassRecord> PassLog::passes() const {
  std::vector<PassRecord> out(log_.begin() + static_cast<ptrdiff_t>(next_), log_.end());
  out.insert(out.end(), log_.begin(), log_.begin() + static_cast<ptrdiff_t>(next_));
  return out;
}

// The start-up and the delays' skipped cycles would both distort a mean of
// pass cycles; the second half's passes over its virtual time do not.
double PassLog::rate() const {
  if (log_.size() < 4) return 0;
  const std::vector<PassRecord> log = passes();
  const board::Time from = (log.front().start + log.back().start) / 2;
  auto first = std::lower_bound(log.begin(), log.end(), from,
                                [](const PassRecord& p, board::Time t) { return p.start < t; });
  const board::Time span = log.back().start - first->start;
  if (span <= 0) return 0;
  return static_cast<double>(log.end() - 1 - first) * board::kUnitsPerSecond /
         static_cast<double>(span);
}

std::string run_report(const RunSummary& run, const ElfImage& image) {
  const RunStats& stats = run.stats;
  const StackBounds& stack = run.stack;
  char buf[512];
  std::string s;
  std::snprintf(buf, sizeof buf,
                "image: %" PRIu64 " instructions, %" PRIu64 " cycles (estimated), %" PRIu64
                " exceptions (%" PRIu64 " tail-chained)\n",
                stats.instructions, stats.cycles, stats.exceptions, stats.tail_chains);
  s += buf;
  const uint32_t used = stack.initial_sp - std::min(stack.initial_sp, stats.deepest_sp);
  std::snprintf(buf, sizeof buf,
                "image: stack: deepest 0x%08X, %u bytes below the initial SP; %u bytes left in %s "
                "(0x%08X-0x%08X)\n",
                stats.deepest_sp, used,
                stats.deepest_sp > stack.bottom ? stats.deepest_sp - stack.bottom : 0u,
                stack.from_symbol ? "pulStack" : "RAM (no pulStack symbol)", stack.bottom,
                stack.top - 1);
  s += buf;
  if (stats.passes > 1) {
    const double n = static_cast<double>(stats.passes - 1);
    std::snprintf(buf, sizeof buf,
                  "image: main loop: %" PRIu64
                  " passes; per pass %.1f instructions, %.1f cycles "
                  "(largest %" PRIu64
                  "), %.1f bus accesses; %.1f passes/s at 72 MHz "
                  "(virtual time, the run's second half)\n",
                  stats.passes, stats.pass_instructions / n, stats.pass_cycles / n,
                  stats.max_pass_cycles, stats.pass_accesses / n, run.passes.rate());
    s += buf;
  } else if (!run.loop_found) {
    s += "image: main loop: no " + run.loop_symbol + " in the image's symbols\n";
  }
  const Symbol* f = image.function_at(run.last_block);
  std::snprintf(buf, sizeof buf, "image: last block at 0x%08X%s%s\n", run.last_block,
                f ? " in " : "", f ? f->name.c_str() : "");
  s += buf;
  return s;
}

}  // namespace emu
