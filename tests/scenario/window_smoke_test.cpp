// The window under a virtual X display: it opens, runs in real time, and
// the run ends through the script as headless runs do.
#include <gtest/gtest.h>

#include <cstdlib>

#include "png_file.h"
#include "sim_process.h"

namespace {

bool have_xvfb_run() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

TEST(Window, OpensUnderXvfbRunsTheScriptAndQuits) {
  if (!have_xvfb_run()) GTEST_SKIP() << "xvfb-run is not installed; the window smoke test needs it";
  scenario::TempDir dir;
  const std::string script =
      dir.write("s.txt", "wait 50ms\npress ok\nwait 20ms\nshot window\nquit\n");
  const auto r = scenario::run_sim({"--script", script, "--shots", dir.path().string()}, "",
                                   {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("running headless"), std::string::npos) << "no window was opened:\n"
                                                               << r.err;
  EXPECT_NE(r.err.find("quit at script line 5 (virtual time 0.220000 s,"), std::string::npos)
      << r.err;
}

}  // namespace
