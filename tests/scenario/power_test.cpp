// The power key: held for 300 ms at time 0, and by `power T`; the scope
// losing its supply ends the run with status 0.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

TEST(Power, LosingTheSupplyEndsTheRunWithStatusZero) {
  // The key is held from 0 (power-on), and again from 6 s to 7.2 s by the
  // script, once the key scan runs: past seven of its ticks the firmware
  // saves the preferences and lets go of the latch after the release.
  scenario::TempDir dir;
  const std::string trace = dir.file("power.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"},
                                   "wait 6s\npower 1200ms\nwait 10s\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zelvik3-sim: power off"), std::string::npos) << r.err;
  const std::string t = scenario::read_file(trace);
  const size_t off = t.find(" power off\n");
  ASSERT_NE(off, std::string::npos) << t;
  // Not before the script's hold ends.
  EXPECT_GE(std::stod(t.substr(t.rfind('\n', off) + 1)), 7200000.0);
}

}  // namespace
