// gdb-multiarch against zelvik3-sim --image --gdb on loopback, as a user
// debugs the flash image (ZELVIK3_IMAGE, the target build's ELF): break at
// the main loop, read a global, step over a capture, watch a variable that a
// key press changes, change a global and see it on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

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

// The user guide's debugger transcript is this session's real output (the
// source folder left out): a change of the firmware that moves a line or a
// value fails here. ZELVIK3_UPDATE_GUIDE=1 writes the new transcript into
// the guide.
TEST(GdbSession, TheGuidesTranscriptIsARealSession) {
  if (const std::string why = missing_for_session(); !why.empty()) GTEST_SKIP() << why;
  scenario::TempDir dir;
  scenario::SimProcess sim({"--headless", "--gdb", "0", "--gdb-wait", "--script", "-"},
                           "wait 6900ms\npress ok\nwait 2s\n");
  const auto port = sim.wait_for_err_line("gdb: listening on 127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(port) << sim.finish(std::chrono::seconds(5)).err;
  // Each command with the note the guide shows beside it.
  const std::vector<std::pair<std::string, std::string>> session = {
      {"break main_loop_pass", "also: break Take_Capture, break EPM570.cpp:311"},
      {"continue", ""},
      {"print/x Active_BackColor", ""},
      {"break Take_Capture", "each pass's capture"},
      {"continue", ""},
      {"finish", "the capture runs on, up to DONE"},
      {"next", ""},
      {"next", "steps over the samples' read-out"},
      {"delete", ""},
      {"watch ButtonPush", "hardware watchpoint on RAM"},
      {"continue", "the script presses OK at 6.9 s"},
      {"delete", ""},
      {"set var Active_BackColor = 0xf800", "the FPS box turns red at its next redraw"},
      {"info registers primask basepri faultmask control", ""},
      {"x/4xw 0x40021000", "peripheral registers: RCC"},
      {"x/8xw 0xE000E100", "NVIC ISER0-7 (lines the part lacks read 0)"},
      {"print/x *(unsigned *)0xE000ED28", "CFSR: no fault so far"},
      {"monitor cycles", "the cycle model's count and the virtual time"},
      {"monitor reset", "the scope restarts from the reset vector, halted"},
      {"maintenance flush register-cache", ""},
      {"detach", ""},
  };
  std::string commands = "set pagination off\nset confirm off\nset trace-commands on\n";
  for (const auto& [command, note] : session) commands += command + "\n";
  int status = -1;
  const std::string out = run_gdb(*port, dir.write("guide.gdb", commands), status);
  const auto r = sim.finish(std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err << out;
  ASSERT_EQ(status, 0) << out;
  // gdb echoes each command as "+command": the transcript starts at the first.
  std::istringstream lines(out);
  std::string line, transcript;
  size_t next = 0;
  const std::string root = std::string(ZELVIK3_SOURCE_DIR) + "/";
  while (std::getline(lines, line)) {
    if (line.rfind("+", 0) == 0 && next < session.size() && line.substr(1) == session[next].first) {
      std::string shown = "(gdb) " + session[next].first;
      if (!session[next].second.empty()) {
        shown.resize(std::max<size_t>(shown.size() + 1, 44), ' ');
        shown += "# " + session[next].second;
      }
      transcript += shown + "\n";
      ++next;
      continue;
    }
    if (next == 0 || line.rfind("+", 0) == 0) continue;
    for (size_t at; (at = line.find(root)) != std::string::npos;) line.erase(at, root.size());
    transcript += line + "\n";
  }
  ASSERT_EQ(next, session.size()) << out;
  const std::string guide_path = root + "docs/user-guide.md";
  std::ifstream in(guide_path);
  std::stringstream text;
  text << in.rdbuf();
  std::string guide = text.str();
  const std::string begin =
      "<!-- gdb transcript: GdbSession.TheGuidesTranscriptIsARealSession -->\n```\n";
  const size_t from = guide.find(begin);
  ASSERT_NE(from, std::string::npos) << "no transcript block in " << guide_path;
  const size_t body = from + begin.size();
  const size_t to = guide.find("```\n", body);
  ASSERT_NE(to, std::string::npos);
  if (std::getenv("ZELVIK3_UPDATE_GUIDE")) {
    guide.replace(body, to - body, transcript);
    std::ofstream(guide_path) << guide;
    return;
  }
  EXPECT_EQ(guide.substr(body, to - body), transcript)
      << "the guide's transcript differs from the session; ZELVIK3_UPDATE_GUIDE=1 writes it";
}

// Two sessions in one run that once crashed the emulator library (its block
// chaining) at the same moment every time: a stop in the capture and a step,
// then breakpoints in an interrupt handler, a watchpoint set and deleted, and
// long stepping. The run goes on to the end of its script.
TEST(GdbSession, TwoSteppingSessionsInOneRunLeaveItRunning) {
  if (const std::string why = missing_for_session(); !why.empty()) GTEST_SKIP() << why;
  scenario::TempDir dir;
  scenario::SimProcess sim({"--headless", "--gdb", "0", "--gdb-wait", "--script", "-"},
                           "wait 12s\n");
  const auto port = sim.wait_for_err_line("gdb: listening on 127.0.0.1:", std::chrono::seconds(30));
  ASSERT_TRUE(port) << sim.finish(std::chrono::seconds(5)).err;
  const std::string first = dir.write("first.gdb", R"(set pagination off
set confirm off
break Take_Capture
continue
stepi
detach
)");
  const std::string second = dir.write("second.gdb", R"(set pagination off
set confirm off
break ADC1_2_IRQHandler
continue
continue
continue
continue
watch ButtonPush
delete 2
stepi 1000
next 100
info symbol $pc
detach
)");
  int status = -1;
  const std::string out1 = run_gdb(*port, first, status);
  EXPECT_EQ(status, 0) << out1;
  EXPECT_TRUE(std::regex_search(out1, std::regex(R"(Breakpoint 1, Take_Capture \(\))"))) << out1;
  const std::string out2 = run_gdb(*port, second, status);
  EXPECT_EQ(status, 0) << out2;
  const auto r = sim.finish(std::chrono::seconds(120));
  ASSERT_EQ(r.status, 0) << r.err << out2;
  EXPECT_TRUE(std::regex_search(out2, std::regex(R"(Breakpoint 1(\.1)?, ADC1_2_IRQHandler \(\))")))
      << out2;
  EXPECT_TRUE(has(out2, "Hardware watchpoint 2: ButtonPush")) << out2;
  // The trace loop runs from RAM, in the data image's section.
  EXPECT_TRUE(std::regex_search(out2, std::regex(R"(in section \.(text|data))"))) << out2;
  EXPECT_TRUE(has(out2, "[Inferior 1 (Remote target) detached]")) << out2;
  EXPECT_FALSE(has(r.err, "crashed")) << r.err;
  EXPECT_TRUE(has(r.err, "zelvik3-sim: the script ended (virtual time 12.000000 s")) << r.err;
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
