// The power key: held for 300 ms at time 0, and by `power T`; the scope
// losing its supply ends the run with status 0.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace {

TEST(Power, LosingTheSupplyEndsTheRunWithStatusZero) {
  // The key is held from 0 (power-on) and again from 100 ms to 1.1 s by the
  // script; at the latest when the firmware lets go of the latch after the
  // release, the supply drops.
  scenario::TempDir dir;
  const std::string trace = dir.file("power.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"},
                                   "wait 100ms\npower 1s\nwait 20s\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zelvik3-sim: power off"), std::string::npos) << r.err;
  const std::string t = scenario::read_file(trace);
  const size_t off = t.find(" power off\n");
  ASSERT_NE(off, std::string::npos) << t;
  // Not before the script's hold ends.
  EXPECT_GE(std::stod(t.substr(t.rfind('\n', off) + 1)), 1100000.0);
}

}  // namespace
