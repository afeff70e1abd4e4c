// Side-by-side soak runs: one forked child per seed, each with its own log and
// fault picture under DIR/seed-S/, then what they reached together.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// The categories' bits ORed over the runs' "coverage bits" lines
// ("name=SEEN/TOTAL;..."): "name REACHED/TOTAL, ..." in the first line's
// order; empty when no line parses. A malformed entry is skipped.
std::string merge_coverage_bits(const std::vector<std::string>& lines);

struct ShardPlan {
  int shards = 1;
  uint64_t first_seed = 1;
  std::string dir;  // DIR: each run's log and picture go to DIR/seed-S/
};

// Forks `plan.shards` children; each returns from here (true) with its
// standard output and error in DIR/seed-S/soak.log and `seed`/`shots` set
// for its run. The parent waits for all of them, prints each run's summary
// (and the log's tail on a failure) and what they reached together, and
// exits: 0 when every run passed, 1 otherwise.
bool fork_shards(const ShardPlan& plan, uint64_t& seed, std::string& shots);

}  // namespace soak
