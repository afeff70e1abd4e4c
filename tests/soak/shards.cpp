/*
 * Runs one soak per seed in forked children and folds their results into one verdict. All children
 * are started before the first is waited for, and what comes back from each is its exit status and
 * its log file. The parent then goes through the runs in seed order: report_shard copies the
 * summary out of a log and collects its coverage line, and merge_coverage_bits joins the collected
 * lines at the end.
 */
#include "shards.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

namespace soak {

namespace {

// Must match the text the run's summary prints, leading blanks included, or the log adds nothing
// to the merged coverage.
constexpr const char* kBitsPrefix = "  coverage bits: ";

struct Merged {
  int total = 0;
  uint64_t seen = 0;
};

std::string shard_dir(const ShardPlan& plan, uint64_t seed) {
  return plan.dir + "/seed-" + std::to_string(seed);
}

// The run's summary and verdict; on a failure also the log's last lines.
void report_shard(const std::string& log, uint64_t seed, bool passed,
                  std::vector<std::string>& bits) {
  std::printf("== seed %llu\n", static_cast<unsigned long long>(seed));
  std::ifstream in(log);
  std::string line;
  bool in_summary = false, verdict = false;
  std::deque<std::string> tail;
  while (std::getline(in, line)) {
    // The flag stays set, so everything from the summary's first line to the end of the log is
    // printed.
    if (line.rfind("soak: summary", 0) == 0) in_summary = true;
    if (in_summary) std::printf("%s\n", line.c_str());
    if (line.rfind(kBitsPrefix, 0) == 0) bits.push_back(line.substr(std::strlen(kBitsPrefix)));
    if (line.rfind("soak: PASSED", 0) == 0) verdict = true;
    tail.push_back(line);
    if (tail.size() > 20) tail.pop_front();
  }
  // A run that died early has no verdict line, so the last 20 lines are what shows its fault.
  if (!passed || !verdict) {
    if (!in_summary) std::printf("(no summary: the run ended without one)\n");
    for (const auto& l : tail) std::printf("%s\n", l.c_str());
  }
}

}  // namespace

std::string merge_coverage_bits(const std::vector<std::string>& lines) {
  std::vector<std::string> order;
  std::map<std::string, Merged> merged;
  for (const auto& text : lines) {
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(at, end - at);
      at = end + 1;
      // Names may hold a slash ("run/hold"): the value is after the last '='.
      const size_t eq = entry.rfind('=');
      // Searching from the '=' skips a slash in the name: "run/hold=1/2" gives seen 1 and total 2.
      const size_t slash = eq == std::string::npos ? eq : entry.find('/', eq);
      if (eq == std::string::npos || eq == 0 || slash == std::string::npos) continue;
      const std::string seen_text = entry.substr(eq + 1, slash - eq - 1);
      const std::string total_text = entry.substr(slash + 1);
      char* e1 = nullptr;
      char* e2 = nullptr;
      const unsigned long long seen = std::strtoull(seen_text.c_str(), &e1, 10);
      const long total = std::strtol(total_text.c_str(), &e2, 10);
      // Empty numbers need their own test, since strtoull stops at the terminator there too. A
      // total above 64 would shift past the width of the bit set below.
      if (seen_text.empty() || total_text.empty() || *e1 != 0 || *e2 != 0 || total < 0 ||
          total > 64)
        continue;
      const std::string name = entry.substr(0, eq);
      auto [it, fresh] = merged.try_emplace(name);
      // The map sorts by name, so the order of first appearance is kept apart.
      if (fresh) order.push_back(name);
      it->second.total = static_cast<int>(total);
      // For example, 5/8 and 6/8 give 5 | 6 = 7, three bits, printed as 3/8.
      it->second.seen |= seen;
    }
  }
  std::string out;
  for (const auto& name : order) {
    const Merged& m = merged[name];
    int reached = 0;
    for (int b = 0; b < m.total; ++b) reached += (m.seen >> b) & 1u;
    out += (out.empty() ? "" : ", ") + name + " " + std::to_string(reached) + "/" +
           std::to_string(m.total);
  }
  return out;
}

bool fork_shards(const ShardPlan& plan, uint64_t& seed, std::string& shots) {
  const auto started = std::chrono::steady_clock::now();
  // Output still buffered here would be copied into each child and written again to its log.
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < plan.shards; ++i) {
    const uint64_t s = plan.first_seed + static_cast<uint64_t>(i);
    const std::string dir = shard_dir(plan, s);
    std::error_code ec;
    // The error is not looked at here; a folder that could not be made shows up as the open below
    // failing.
    std::filesystem::create_directories(dir, ec);
    const std::string log = dir + "/soak.log";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "zelvik3-soak: cannot write %s\n", log.c_str());
      // Children already running are stopped and reaped, so none outlives the parent's exit.
      for (pid_t p : pids) kill(p, SIGTERM);
      for (pid_t p : pids) waitpid(p, nullptr, 0);
      std::exit(2);
    }
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("zelvik3-soak: fork");
      for (pid_t p : pids) kill(p, SIGTERM);
      for (pid_t p : pids) waitpid(p, nullptr, 0);
      std::exit(2);
    }
    if (pid == 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
      // Returning at once takes the child out of the loop, so it forks no siblings.
      seed = s;
      shots = dir;
      return true;
    }
    close(fd);
    pids.push_back(pid);
  }

  int passed = 0;
  std::vector<std::string> bits;
  for (int i = 0; i < plan.shards; ++i) {
    int status = 0;
    // A signal can interrupt the wait, which is then repeated. A child that ends before its turn
    // keeps its status until it is waited for.
    while (waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and counts as failed.
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    passed += ok;
    const uint64_t s = plan.first_seed + static_cast<uint64_t>(i);
    report_shard(shard_dir(plan, s) + "/soak.log", s, ok, bits);
  }
  const std::string together = merge_coverage_bits(bits);
  if (!together.empty()) std::printf("soak: reached by the runs together: %s\n", together.c_str());
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("soak: %d of %d runs passed in %.0f s of wall time\n", passed, plan.shards, wall);
  std::fflush(stdout);
  std::exit(passed == plan.shards ? 0 : 1);
}

}  // namespace soak
