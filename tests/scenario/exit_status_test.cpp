// What a run's exit status and standard error say, through the real
// simulator in a child process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "sim_process.h"

namespace {

using scenario::run_sim;

// One run and what it must end with, shared by two tests here. `script` is a borrowed pointer, so
// a string passed through c_str() has to outlive the row. `err` is matched anywhere in standard
// error, so a row can hold only the fixed part of a message and leave out what varies.
struct StatusRow {
  const char* name;
  std::vector<std::string> args;
  const char* script;  // on standard input when the args name "-"
  int status;
  std::string err;  // a part of standard error
};

TEST(ExitStatus, FollowsTheRunsEnd) {
  std::string long_script;
  for (int i = 0; i < 10; ++i) long_script += "wait 999999s\n";
  long_script += "wait-until trace power off within 11s\nshot late\n";
  // The rows expect 2 for a run that is refused and 0 for one that ends by its script or by
  // `quit`. The virtual times are sums over the script: 50 ms and 20 ms of waits leave 150 ms of
  // the expected 0.220000 s for a `press` without a duration. long_script must not change from
  // here on, since a row points into it.
  const StatusRow rows[] = {
      {"bad option", {"--headless", "--frobnicate"}, "", 2, "unknown option --frobnicate"},
      {"serial not pty", {"--serial", "tcp"}, "", 2, "--serial takes \"pty\""},
      {"bad line",
       {"--headless", "--script", "-"},
       "wait 1s\n\npress okk\n",
       2,
       "script line 3: \"press okk\": unknown key \"okk\""},
      // The clock would wrap: a `shot` of the eleventh line would come at 0.002 s.
      {"timeline too long",
       {"--headless", "--script", "-"},
       long_script.c_str(),
       2,
       "script line 11: \"wait-until trace power off within 11s\": the script's timeline passes "
       "10000000 s here, the most a script may span"},
      {"missing script",
       {"--headless", "--script", "/nonexistent/s.txt"},
       "",
       2,
       "cannot read the script /nonexistent/s.txt"},
      {"unknown fault",
       {"--headless", "--script", "-"},
       "wait 1ms\nfault no-such-thing\n",
       2,
       "script line 2: \"fault no-such-thing\": no model on this board provides the fault"},
      {"missing image",
       {"--headless", "--image", "Zelvik3.elf"},
       "",
       2,
       "--image: Zelvik3.elf does not exist; the target build writes "
       "build/target/deliverables/Zelvik3.elf (cmake --preset target"},
      {"plain script",
       {"--headless", "--script", "-"},
       "wait 50ms\npress ok\nwait 20ms\n",
       0,
       "the script ended (virtual time 0.220000 s,"},
      {"quit ends early",
       {"--headless", "--script", "-"},
       "wait 100ms\nquit\nwait 10s\n",
       0,
       "quit at script line 2 (virtual time 0.100000 s,"},
      {"empty script",
       {"--headless", "--script", "-"},
       "# nothing\n",
       0,
       "the script ended (virtual time 0.000000 s,"},
      {"every input command",
       {"--headless", "--seed", "7", "--script", "-"},
       "signal a sine 1k 3\nsignal b noise 0 0.5 1\ndigital counter 1M\ndigital const 0x55\n"
       "battery 1700\neeprom absent\neeprom present\nsend 5b\nfault i2c-berr\nfault "
       "cpld-readback\nfault cpld-done\nwait 1ms\n",
       0,
       "the script ended (virtual time 0.001000 s,"},
  };
  for (const auto& row : rows) {
    const auto r = run_sim(row.args, row.script);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row's
    // name in the message tells them apart.
    EXPECT_FALSE(r.timed_out) << row.name;
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.name << "\n" << r.err;
  }
}

TEST(ExitStatus, HelpGoesToStandardOutput) {
  const auto r = run_sim({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--serial pty"), std::string::npos);
  // Help that was asked for is a result, not an error: nothing may reach standard error.
  EXPECT_EQ(r.err, "");
  const auto v = run_sim({"--version"});
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // version number open.
  EXPECT_EQ(v.out.rfind("zelvik3-sim ", 0), 0u) << v.out;
}

TEST(ExitStatus, StuckFirmwareIsAFaultCaughtByTheWatchdog) {
  // cpu-stall: the CPU stops making bus accesses, as firmware spinning in a
  // loop that reads no register.
  scenario::TempDir dir;
  const std::string trace = dir.file("stuck.trace");
  // The key is held from 0 to 10 ms and the stall comes after a further 10 ms wait, at 20 ms. The
  // last wait gives the watchdog time to act before the script would end with status 0.
  const auto r = run_sim({"--headless", "--trace", trace, "--script", "-"},
                         "press ok 10ms\nwait 10ms\nfault cpu-stall\nwait 1s\n");
  EXPECT_FALSE(r.timed_out);
  // Status 1 sets a firmware fault apart from the 2 that the tests here expect for unusable
  // options, scripts and files.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("watchdog: the firmware made no bus access"), std::string::npos) << r.err;
  // What happened before the stall is kept.
  EXPECT_NE(scenario::read_file(trace).find("10000.000 keys 0x1f\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(ExitStatus, TerminationEndsTheRunCleanly) {
  // A run without an end of its own (a PC program on the pty, say) is ended
  // by SIGTERM or Ctrl-C: the EEPROM image is still written back.
  scenario::TempDir dir;
  // Only the path is made here, not the file, so an image found after the run was written by the
  // run.
  const std::string image = dir.file("prefs.eeprom");
  scenario::SimProcess sim({"--headless", "--serial", "pty", "--eeprom", image, "--script", "-"},
                           "power 60s\n");
  // By default SIGTERM kills a process that has not yet installed a handler. The line about the
  // pty shows that start-up has come at least that far before the signal is sent.
  ASSERT_TRUE(sim.wait_for_err_line("serial: ", std::chrono::seconds(30)));
  sim.send_signal(SIGTERM);
  const auto r = sim.finish(std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out);
  // 130 is 128 + 2, the shell's status for a program ended by Ctrl-C; it is expected for SIGTERM
  // as well.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("zelvik3-sim: interrupted"), std::string::npos) << r.err;
  EXPECT_EQ(scenario::read_file(image).size(), 4096u);
}

}  // namespace

namespace {

TEST(ExitStatus, UnusableScriptAndEepromFilesAreRefusedAndLeftAlone) {
  scenario::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading blocks until a writer comes, and none does here. A run that opened
  // it without looking at its kind first could hang, which the time limit below would show.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Both existing images start with the same known bytes, so the comparisons at the end show any
  // write, including one that goes through the link to its target.
  const std::string kept(4096, '\x5a');
  const std::string readonly = dir.write("ro.eeprom", kept);
  chmod(readonly.c_str(), 0400);
  const std::string target = dir.write("real.eeprom", kept);
  const std::string link = dir.file("link.eeprom");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const StatusRow rows[] = {
      {"script is a folder", {"--headless", "--script", folder}, "", 2, "is a folder"},
      {"eeprom is a fifo",
       {"--headless", "--eeprom", fifo, "--script", "-"},
       "wait 1ms\n",
       2,
       "--eeprom: " + fifo + " is not a regular file"},
      {"eeprom read-only",
       {"--headless", "--eeprom", readonly, "--script", "-"},
       "wait 1ms\n",
       2,
       "is read-only"},
      {"eeprom a link",
       {"--headless", "--eeprom", link, "--script", "-"},
       "wait 1ms\n",
       2,
       "is a symbolic link"},
      {"eeprom without a name", {"--eeprom", "--headless"}, "", 2, "--eeprom needs a value"},
  };
  for (const auto& row : rows) {
    // The empty braces keep the third argument at its default value so that the time limit can be
    // given.
    const auto r = run_sim(row.args, row.script, {}, std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out) << row.name;
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.err;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << row.name << "\n" << r.err;
  }
  EXPECT_EQ(scenario::read_file(readonly), kept);
  EXPECT_EQ(scenario::read_file(target), kept);
  EXPECT_FALSE(std::filesystem::exists(dir.file("--headless")));
}

}  // namespace

namespace {

TEST(ExitStatus, HeadlessWithoutAScriptSaysItRunsAndHowToStopIt) {
  scenario::SimProcess sim({"--headless"});
  const auto line = sim.wait_for_err_line("zelvik3-sim: running headless without a script",
                                          std::chrono::seconds(30));
  // Must be an ASSERT: the next line dereferences the optional.
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("Ctrl-C"), std::string::npos) << *line;
  // Without a script nothing in the test ends the run, so it has to be stopped by a signal before
  // finish() can collect it.
  sim.send_signal(SIGTERM);
  const auto r = sim.finish(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 130) << r.err;
}

}  // namespace
