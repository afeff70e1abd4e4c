// zelvik3-sim --image as a user runs it, on the hand-written test images:
// how a run ends, and the runner's report at the end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "sim_process.h"

namespace {

std::string test_image(const std::string& name) {
  return std::string(ZELVIK3_TEST_IMAGES) + "/" + name + ".elf";
}

#define NEEDS_IMAGE(name)                         \
  if (!std::filesystem::exists(test_image(name))) \
  GTEST_SKIP() << "no test image " << test_image(name) << " (arm-none-eabi-gcc missing?)"

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SimImage, ScriptEndsTheRunAndTheReportFollows) {
  NEEDS_IMAGE("stack");
  // stack.elf with its configuration word zero: one call 100 bytes deep, then a loop.
  const auto r = scenario::run_sim({"--headless", "--image", test_image("stack"), "--script", "-"},
                                   "wait 50ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "zelvik3-sim: the script ended (virtual time 0.050000 s,")) << r.err;
  EXPECT_TRUE(has(r.err, "100 bytes below the initial SP")) << r.err;
}

TEST(SimImage, HardFaultEndsTheRunWithStatusOne) {
  NEEDS_IMAGE("faults");
  // faults.elf with its configuration word zero executes sadd16.
  const auto r = scenario::run_sim({"--headless", "--image", test_image("faults"), "--script", "-"},
                                   "wait 100ms\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "zelvik3-sim: hard fault: undefined instruction at PC 0x08")) << r.err;
  EXPECT_TRUE(has(r.err, "(HardFault_Handler entered at ")) << r.err;
  EXPECT_TRUE(has(r.err, "image: last block at 0x08")) << r.err;
}

TEST(SimImage, RunWhoseTimeStandsStillEndsByTheWatchdog) {
  NEEDS_IMAGE("stack");
  // cpu-stall holds the run inside an event: no instruction, no time.
  scenario::TempDir dir;
  const std::string trace = dir.file("stuck.trace");
  const auto r = scenario::run_sim(
      {"--headless", "--image", test_image("stack"), "--trace", trace, "--script", "-"},
      "press ok 10ms\nwait 10ms\nfault cpu-stall\nwait 1s\n");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "watchdog: the image's virtual time stood still")) << r.err;
  EXPECT_TRUE(has(scenario::read_file(trace), "10000.000 keys 0x1f\n"));
}

// A signal in the simulator's own code is no fault of the firmware: the
// message says whose crash it is, and the status is not the firmware's 1.
TEST(SimImage, HostCrashIsReportedAsTheSimulatorsOwn) {
  NEEDS_IMAGE("debug");
#ifdef ZELVIK3_SANITIZED_SIM
  // The sanitizer keeps the crash signals for its own report.
  GTEST_SKIP() << "the simulator's crash handler is left to AddressSanitizer in this build";
#endif
  for (int sig : {SIGSEGV, SIGBUS}) {
    scenario::SimProcess sim({"--headless", "--image", test_image("debug"), "--script", "-"},
                             "power 1000s\n");
    // The script written, past the start, into the run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) sim.running(20);
    sim.send_signal(sig);
    const auto r = sim.finish(std::chrono::seconds(20));
    EXPECT_EQ(r.status, 70) << r.err;
    EXPECT_TRUE(has(r.err, "zelvik3-sim: internal error: the simulator crashed (")) << r.err;
    EXPECT_TRUE(has(r.err, "in the image runner or the ARM emulator library, not in the firmware"))
        << r.err;
    EXPECT_FALSE(has(r.err, "hard fault")) << r.err;
  }
}

// What the firmware prints through semihosting and the ITM is on standard
// error, as the guide shows; its exit call ends the run.
TEST(SimImage, SemihostingAndItmTextOnStandardError) {
  NEEDS_IMAGE("semihost");
  const auto r = scenario::run_sim(
      {"--headless", "--image", test_image("semihost"), "--script", "-"}, "wait 1s\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err,
                  "hello from semihosting\n!write: 7 bytes\nitm: text on port 0\nitm: port 2 "
                  "0x12345678\n"))
      << r.err;
  EXPECT_TRUE(has(r.err,
                  "zelvik3-sim: semihosting: the firmware exited (reason 0x20026, status 0) "
                  "(virtual time 0.066704 s"))
      << r.err;
}

TEST(SimImage, FileThatIsNotAnImageIsABadOption) {
  scenario::TempDir dir;
  const std::string path = dir.write("notes.txt", "not an image\n");
  const auto r = scenario::run_sim({"--headless", "--image", path, "--script", "-"}, "wait 1ms\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--image: " + path + ": not an ELF file")) << r.err;
}

}  // namespace
