#include "shards.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

TEST(SoakShards, CoverageIsTheUnionOfTheRunsBits) {
  struct Case {
    std::vector<std::string> lines;
    std::string merged;
  } cases[] = {
      {{}, ""},
      {{"screens=1/8;buttons=0/3"}, "screens 1/8, buttons 0/3"},
      // Bits ORed, not counts added: 0b011 and 0b110 reach three of four.
      {{"modes=3/4", "modes=6/4"}, "modes 3/4"},
      // Names with a slash or a blank, as the soak's categories have.
      {{"run/hold=1/2;V/div A=2048/12", "run/hold=2/2;V/div A=1/12"},
       "run/hold 2/2, V/div A 2/12"},
      // Bits past the category's size are not counted.
      {{"screens=511/8"}, "screens 8/8"},
      // A broken entry costs only itself; the others are merged.
      {{"a=1/2;garbage;b=x/3;c=/4;=1/2;d=1/", "a=2/2;e=1/1"}, "a 2/2, e 1/1"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& l : c.lines) joined += "[" + l + "]";
    EXPECT_EQ(soak::merge_coverage_bits(c.lines), c.merged) << joined;
  }
}

struct SoakRun {
  int status;
  std::string out;
};

SoakRun soak_run(const std::string& args) {
  std::string cmd = ZELVIK3_SOAK;
  cmd.append(" ").append(args).append(" 2>&1");
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The program shards itself: each seed's log in its folder, the minutes
// shared, every summary and the union in the parent's output.
TEST(SoakShards, RunsSideBySideAndMergesTheirResults) {
  std::string tmpl = support::temp_template("soak-shards");
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const SoakRun r = soak_run("--shards 2 --minutes 0.4 --seed 7 --shots " + dir.string());
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* seed : {"seed-7", "seed-8"}) {
    std::ifstream log(dir / seed / "soak.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("0.20 virtual minutes"), std::string::npos) << seed << text.str();
    EXPECT_NE(text.str().find("soak: PASSED"), std::string::npos) << seed;
  }
  EXPECT_NE(r.out.find("== seed 7\nsoak: summary (seed 7)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("== seed 8\nsoak: summary (seed 8)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("soak: reached by the runs together: screens "), std::string::npos);
  EXPECT_NE(r.out.find("soak: 2 of 2 runs passed"), std::string::npos) << r.out;
  std::filesystem::remove_all(dir);
}

TEST(SoakShards, BadShardOptionsSayWhy) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--shards 0 --shots x", "bad --shards \"0\""},
      {"--shards two --shots x", "bad --shards \"two\""},
      {"--shards 2", "--shards needs --shots DIR"},
      {"--shards 2 --shots x --trace t", "--trace takes one run"},
      {"--shards 2 --minutes 0.1 --shots /proc/no-such-folder", "cannot write /proc/no-such-folder/seed-1/soak.log"},
  };
  for (const auto& c : cases) {
    const SoakRun r = soak_run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
