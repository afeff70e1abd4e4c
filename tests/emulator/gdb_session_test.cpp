// gdb-multiarch against zelvik3-sim --image --gdb on loopback, as a user
// debugs the flash image (ZELVIK3_IMAGE, the target build's ELF): break at
// the main loop, read a global, step over a capture, watch a variable that a
// key press changes, change a global and see it on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "golden.h"
#include "sim_process.h"

namespace {

using scenario::run_command;

// Pure red pixels in the FPS box (screen x 345-362, y 219-239).
int red_in_fps_box(const std::string& png) {
  golden::Image img;
  if (!golden::read_png(png, img).empty()) return -1;
  int n = 0;
  for (int y = 0; y <= 20; ++y)
    for (int x = 345; x <= 362; ++x) {
      const uint32_t p = img.at(x, y);
      if ((p >> 24) >= 0xF0 && ((p >> 16) & 0xFF) < 0x10 && ((p >> 8) & 0xFF) < 0x10) ++n;
    }
  return n;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Why a session cannot run here, or nothing: the image and gdb-multiarch.
std::string missing_for_session() {
  if (scenario::image_from_environment().empty())
    return "needs the flash image in ZELVIK3_IMAGE (the target stage)";
  int status = -1;
  run_command("gdb-multiarch --version", status);
  if (status != 0) return "gdb-multiarch is not installed (scripts/setup.sh)";
  return {};
}

// gdb-multiarch in batch mode on the image, connected to `port`, running the
// command file `commands`.
std::string run_gdb(const std::string& port, const std::string& commands, int& status) {
  return run_command("timeout 120 gdb-multiarch --batch -nx -ex 'target remote :" + port + "' -x " +
                         commands + " " + scenario::image_from_environment(),
                     status);
}

TEST(GdbSession, BreakReadStepOverACaptureWatchAKeyAndWriteAGlobal) {
  if (const std::string why = missing_for_session(); !why.empty()) GTEST_SKIP() << why;
  int status = -1;
  scenario::TempDir dir;
  // The start-up takes 6 s; the key goes down at 7 s, the shots around it.
  scenario::SimProcess sim(
      {"--headless", "--gdb", "0", "--gdb-wait", "--shots", dir.path().string(), "--script", "-"},
      "wait 6900ms\nshot before\nwait 100ms\npress ok\nwait 1500ms\n"
      "shot after\n");
  const auto port = sim.wait_for_err_line("gdb: listening on 127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(port) << sim.finish(std::chrono::seconds(5)).err;
  const std::string commands = dir.write("session.gdb", R"(set pagination off
set confirm off
break main_loop_pass
continue
print/x Active_BackColor
delete
break Take_Capture
continue
finish
next
next
print wrSRAM
delete
watch ButtonPush
continue
print ButtonPush
delete
set var Active_BackColor = 0xf800
info registers primask basepri faultmask control
detach
)");
  const std::string out = run_gdb(*port, commands, status);
  const auto r = sim.finish(std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 1(\.1)?, main_loop_pass \(\))")))
      << out;
  EXPECT_TRUE(has(out, "$1 = 0x324b")) << out;
  // The capture runs whole under `finish`: DONE came, the samples were taken.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 2, Take_Capture \(\))"))) << out;
  EXPECT_TRUE(has(out, "Value returned is $2 = 2 '\\002'")) << out;
  // `next` comes to the read-out of the samples and steps over it.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n[0-9]+\s+Read_SRAM\(\);\n[0-9]+\s)"))) << out;
  EXPECT_TRUE(has(out, "$3 = 2 '\\002'")) << out;
  // The key scan sets ButtonPush when ok goes down at 7 s.
  EXPECT_TRUE(has(out, "Old value = 0 '\\000'\nNew value = 1 '\\001'")) << out;
  // The stop in the key scan: "0x... in f () at", or "f () at" when it is a line's start.
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(New value = 1 '\\001'\n(0x[0-9a-f]+ in )?[^\n]*scan_keys \(\) at )")))
      << out;
  EXPECT_TRUE(has(out, "$4 = 1 '\\001'")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(primask +0x0 +0\n)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(control +0x0 +0\n)"))) << out;
  EXPECT_TRUE(has(out, "[Inferior 1 (Remote target) detached]")) << out;
  EXPECT_TRUE(has(r.err, "gdb: the debugger detached; the core runs on")) << r.err;
  // The new background colour reaches the FPS box after the detach, not before.
  EXPECT_EQ(red_in_fps_box(dir.file("before.png")), 0);
  EXPECT_GT(red_in_fps_box(dir.file("after.png")), 40);
}

// `load` programs the image into flash; `monitor reset` restarts the scope:
// the start-up runs again (its data initialisation undoes a change made from
// gdb) and reaches the main loop.
TEST(GdbSession, LoadAndMonitorResetRestartTheFirmware) {
  if (const std::string why = missing_for_session(); !why.empty()) GTEST_SKIP() << why;
  int status = -1;
  scenario::TempDir dir;
  scenario::SimProcess sim({"--headless", "--gdb", "0", "--gdb-wait", "--script", "-"},
                           "wait 14s\n");
  const auto port = sim.wait_for_err_line("gdb: listening on 127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(port) << sim.finish(std::chrono::seconds(5)).err;
  const std::string commands = dir.write("reset.gdb", R"(set pagination off
load
compare-sections
break main_loop_pass
continue
set var Active_BackColor = 1
monitor reset
maintenance flush register-cache
info symbol $pc
continue
print/x Active_BackColor
detach
)");
  const std::string out = run_gdb(*port, commands, status);
  const auto r = sim.finish(std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err << out;
  // `load` programs the flash through the memory map, as with a probe.
  EXPECT_TRUE(
      std::regex_search(out, std::regex(R"(Loading section \.text, size 0x[0-9a-f]+ lma 0x80)")))
      << out;
  EXPECT_TRUE(has(out, "Section .text, range 0x8")) << out;
  EXPECT_FALSE(has(out, "MIS-MATCHED")) << out;
  EXPECT_TRUE(has(out, "reset: halted at the reset vector")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Reset_Handler.* in section \.text)"))) << out;
  EXPECT_TRUE(has(out, "$1 = 0x324b")) << out;
  EXPECT_TRUE(has(r.err, "zelvik3-sim: the script ended (virtual time 14.000000 s")) << r.err;
}

// A port that is taken is a bad option, named; the run does not start.
TEST(GdbSession, PortInUseIsAClearError) {
  if (scenario::image_from_environment().empty())
    GTEST_SKIP() << "needs the flash image in ZELVIK3_IMAGE (the target stage)";
  scenario::SimProcess first({"--headless", "--gdb", "0", "--gdb-wait", "--script", "-"},
                             "wait 1ms\n");
  const auto port =
      first.wait_for_err_line("gdb: listening on 127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(port);
  const auto r = scenario::run_sim({"--headless", "--gdb", *port, "--script", "-"}, "wait 1ms\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "zelvik3-sim: --gdb: port " + *port + " on 127.0.0.1 is in use")) << r.err;
  first.send_signal(SIGTERM);
  first.finish(std::chrono::seconds(10));
}

}  // namespace
