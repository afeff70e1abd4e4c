// --trace: every line is "<virtual time in us, 3 decimals> <device> <event...>",
// and the inputs the script applies appear at their times.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "sim_process.h"

namespace {

TEST(Trace, LinesFollowTheFormatAndShowTheKeysAtTheirTimes) {
  scenario::TempDir dir;
  const std::string trace = dir.file("run.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"},
                                   "wait 10ms\npress ok\nwait 100us\npress left 20ms\nwait 1ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(scenario::read_file(trace));
  const std::regex format(R"(^(0|[1-9][0-9]*)\.[0-9]{3} [a-z0-9_]+( \S+)+$)");
  std::vector<std::string> keys;
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, format)) << line;
    if (line.find(" keys ") != std::string::npos) keys.push_back(line);
  }
  EXPECT_GT(lines, 0);
  // OK held from 10 ms for the default 150 ms; Left 100 us after OK's release.
  const std::vector<std::string> expected{"10000.000 keys 0x0f", "160000.000 keys 0x1f",
                                          "160100.000 keys 0x1e", "180100.000 keys 0x1f"};
  EXPECT_EQ(keys, expected);
}

TEST(Trace, DevicesListKeepsOnlyTheirLines) {
  scenario::TempDir dir;
  const std::string trace = dir.file("run.trace");
  const auto r = scenario::run_sim(
      {"--headless", "--trace", trace, "--trace-devices", "keys,power", "--script", "-"},
      "wait 10ms\npress ok\nwait 100us\npress left 20ms\nwait 1ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(scenario::read_file(trace));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected{"10000.000 keys 0x0f", "160000.000 keys 0x1f",
                                          "160100.000 keys 0x1e", "180100.000 keys 0x1f"};
  EXPECT_EQ(lines, expected);
}

TEST(Trace, UnwritableTraceIsABadOption) {
  // A regular file stands where the trace's folder would be: no one, root
  // included, can create a file below it.
  scenario::TempDir dir;
  dir.write("dir", "");
  const std::string trace = dir.file("dir/t.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"}, "wait 1ms\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--trace: cannot write " + trace), std::string::npos) << r.err;
}

}  // namespace
