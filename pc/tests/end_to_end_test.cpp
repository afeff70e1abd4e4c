// zelvik3-pc as a user runs it, over a real pseudo-terminal, against a
// scripted peer that answers as the scope does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../../tests/scratch_mount.h"
#include "protocol.hpp"
#include "scripted_scope.hpp"
#include "temp_dir.h"

namespace zelvik3::pc::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps each byte as written, which the PNG signature check and the comparisons of
// whole files rely on. A file that cannot be opened reads as an empty string, so a missing output
// shows up as a failed comparison, not as an error here.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string lines(const std::string& text, int first, int count) {
  std::istringstream in(text);
  std::string line, out;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i >= first && i < first + count) out += line + "\n";
  }
  return out;
}

// Gives each test a scripted scope and an empty folder of its own. The scope's flags and its list
// of received frames last through the whole test, over several pc() calls, and so does the state
// file in the folder: that file is how a V/div set by one run of the program reaches the next.
class PcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tpl = support::temp_template("zelvik3-pc-test");
    // mkdtemp rewrites the template in place with the name it made, so dir_ may take tpl over only
    // after this call. A fatal failure in SetUp makes GoogleTest skip the test body, which keeps
    // the tests from running without a folder.
    ASSERT_NE(::mkdtemp(tpl.data()), nullptr) << tpl;
    dir_ = tpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program on the peer's port with a state file of this test.
  RunResult pc(std::vector<std::string> args) {
    // The options common to all commands go before the command name, which is args[0]. The 300 ms
    // reply time-out is kept short for the tests of a silent scope, and their expected messages
    // quote it: change the two together.
    std::vector<std::string> all = {
        "--port", scope_.port(), "--state", (dir_ / "state").string(), "--timeout", "300"};
    all.insert(all.end(), args.begin(), args.end());
    return run_pc(all);
  }

  ScriptedScope scope_;
  fs::path dir_;
};

TEST_F(PcProgram, ConnectEntersPcModeAndAgainFindsItThere) {
  RunResult r = pc({"connect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the scope is in PC mode\n");
  ASSERT_EQ(scope_.received().size(), 1u);
  const auto& g = protocol::kGuardBytes;
  // A frame is the start byte 0x5B, the command, the payload length and the payload, here 0x81
  // with two guard bytes. with_crc completes it, so the comparison covers the check bytes as well.
  EXPECT_EQ(scope_.received()[0], with_crc({0x5B, 0x81, 0x02, g[0], g[1]}));
  EXPECT_TRUE(scope_.pc_mode);

  r = pc({"connect"});  // the scope now answers the request with error 2
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "the scope was already in PC mode\n");
}

// A frame cut short before the program ran (here: a start byte and a length
// of 255) leaves the receiver waiting for 257 bytes; the request must still
// get through on the first try, and in PC mode too, with nothing sent before
// it (a scope starting up could not take filler in).
TEST_F(PcProgram, ConnectGetsThroughAReceiverLeftInsideAFrame) {
  // The peer keeps its list of frames over both rounds, so each round compares with the count
  // taken just before its own request and expects exactly one frame more.
  for (bool pc_mode : {false, true}) {
    scope_.pc_mode = pc_mode;
    {
      // The inner block closes the port before the program opens it, which also flushes the three
      // bytes out of the stream's buffer. Without the block they could still be sitting there when
      // the request goes out.
      std::ofstream line(scope_.port(), std::ios::binary);
      line << '\x5B' << '\x10' << '\xFF';
    }
    const std::size_t before = scope_.received(pc_mode ? 1 : 0).size();
    RunResult r = pc({"connect"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, pc_mode ? "the scope was already in PC mode\n" : "the scope is in PC mode\n");
    const auto frames = scope_.received(before + 1);
    ASSERT_EQ(frames.size(), before + 1) << "one request, and the cut frame ended by the quiet";
    const auto& g = protocol::kGuardBytes;
    EXPECT_EQ(frames.back(), with_crc({0x5B, 0x81, 0x02, g[0], g[1]}));
  }
}

TEST_F(PcProgram, CaptureSetsTheScalesAndWritesCsvAndPlot) {
  scope_.pc_mode = true;
  // The scope sends the newest sample first and inverted, while the CSV runs from the oldest and
  // holds the inverted byte as raw: the last byte here, 0x00, becomes row 0 with raw 255, and 0xFF
  // becomes row 4 with raw 0.
  scope_.set_pattern({0xFF, 0x81, 0x80, 0x01, 0x00});  // newest first
  const fs::path csv = dir_ / "b.csv";
  RunResult r = pc({"capture", "--channel", "b", "--samples", "5", "--vdiv", "1V", "--timebase",
                    "1us", "--out", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Volts are (126 - raw) / 25 times the V/div: at 1 V/div raw 255 gives -129 * 0.04 = -5.16 and
  // raw 0 gives 5.04. The time step is a 25th of the time base: 1 us / 25 = 40 ns.
  EXPECT_EQ(read_file(csv),
            "index,time_s,volts,raw\n"
            "0,0,-5.16,255\n"
            "1,0.00000004,-5.12,254\n"
            "2,0.00000008,-0.04,127\n"
            "3,0.00000012,0,126\n"
            "4,0.00000016,5.04,0\n");
  // Without --plot the image takes the name of the --out file with .png as its ending. The eight
  // bytes compared are the PNG signature.
  EXPECT_EQ(read_file(dir_ / "b.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto rx = scope_.received();
  ASSERT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx[0], with_crc({0x5B, 0x20, 0x02, 12, 6}));  // A kept, B to 1.0 V/div
  EXPECT_EQ(rx[1], with_crc({0x5B, 0x25, 0x01, 2}));      // 1us/Div
  // The first three payload bytes hold the sample count shifted left by six bits, high byte first:
  // 5 * 64 = 320 = 0x000140. The last byte is the channel, 0 for A and 1 for B.
  EXPECT_EQ(rx[2], with_crc({0x5B, 0x30, 0x04, 0x00, 0x01, 0x40, 0x01}));
}

TEST_F(PcProgram, CaptureUsesTheScalesSetBefore) {
  scope_.pc_mode = true;
  scope_.set_pattern({0xFF});
  // Three separate runs of the program: the first two leave the V/div and the time base in the
  // state file, and the capture, given neither option, has to take both from there.
  ASSERT_EQ(pc({"vdiv", "--a", "10mV"}).status, 0);
  RunResult r = pc({"timebase", "1ms"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "time base: 1ms/Div\n");
  const fs::path csv = dir_ / "a.csv";
  r = pc({"capture", "--channel", "a", "--samples", "100", "--no-plot", "--out", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(csv);
  // At 10 mV/div one count is 0.4 mV, so raw 0 reads 126 * 0.4 mV = 50.4 mV. At 1 ms/div a sample
  // lasts 40 us, which puts sample 99 at 3.96 ms.
  EXPECT_EQ(lines(text, 0, 3), "index,time_s,volts,raw\n0,0,0.0504,0\n1,0.00004,0.0504,0\n");
  EXPECT_EQ(lines(text, 100, 1), "99,0.00396,0.0504,0\n");
  EXPECT_FALSE(fs::exists(dir_ / "a.png"));
  // 100 samples make 100 * 64 = 6400 = 0x001900 in the request's count field.
  EXPECT_EQ(scope_.received().back(), with_crc({0x5B, 0x30, 0x04, 0x00, 0x19, 0x00, 0x00}));
}

// The state file does not exist yet and no --vdiv is given, so raw values could not be turned into
// volts. That has to be found before anything is sent, with the exit status of a wrong command
// line, 2.
TEST_F(PcProgram, CaptureWithUnknownScalesSendsNothing) {
  scope_.pc_mode = true;
  RunResult r =
      pc({"capture", "--channel", "a", "--samples", "10", "--out", (dir_ / "x.csv").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the V/div of channel A is not known"), std::string::npos) << r.err;
  EXPECT_TRUE(scope_.received().empty());
}

TEST_F(PcProgram, RepeatedCapturesNumberTheirFilesAndShowProgress) {
  scope_.pc_mode = true;
  RunResult r = pc({"capture", "--channel", "a", "--samples", "20", "--vdiv", "0", "--timebase",
                    "0", "--count", "3", "--out", (dir_ / "run.csv").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --count the number goes in before the file's ending, for the CSV and the plot alike, and
  // the plain name from --out is not used at all.
  for (const char* name : {"run-1.csv", "run-2.csv", "run-3.csv", "run-1.png", "run-3.png"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "run.csv"));
  // The bar is 30 characters wide and advances by whole captures here: one of three fills 10 of
  // them.
  EXPECT_NE(r.err.find("capturing [##########--------------------] 1/3 33%"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("capturing [##############################] 3/3 100%"), std::string::npos)
      << r.err;
}

// A scope still starting up answers nothing: connect asks again until its
// deadline, then says what to check.
TEST_F(PcProgram, SilentScopeTimesOut) {
  scope_.silent = true;
  RunResult r = pc({"connect", "--wait", "1200"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("zelvik3-pc: no answer from the scope (is it switched on and in its main "
                       "screen?)"),
            std::string::npos)
      << r.err;
  const auto& g = protocol::kGuardBytes;
  const auto request = with_crc({0x5B, 0x81, 0x02, g[0], g[1]});
  const auto rx = scope_.received();
  // Several waits of 300 ms fit into the 1200 ms of --wait. The exact number of requests depends
  // on timing, so the test asks for at least two.
  EXPECT_GE(std::count(rx.begin(), rx.end(), request), 2) << "asked only once";
  // The peer stays silent, so PC mode makes no difference to the outcome. Unlike connect, a
  // settings command reports the time-out with its own name and the 300 ms limit.
  scope_.pc_mode = true;
  r = pc({"vdiv", "--b", "5"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("time-out: no answer to the V/div command within 300 ms"), std::string::npos)
      << r.err;
}

// A byte every 100 ms never stalls the 300 ms reply time-out; the frame's
// deadline (ten line times and one reply time-out) ends it long before its
// last byte.
TEST_F(PcProgram, ATricklingDataFrameMeetsItsDeadline) {
  // At 100 ms a byte the 16-byte frame would need about 1.6 s. On the line it takes some 0.17 ms,
  // so ten line times add under 2 ms to the 300 ms reply time-out and the message says 0.3 s.
  scope_.pc_mode = true;
  scope_.data_byte_gap_ms = 100;
  RunResult r = pc({"capture", "--channel", "a", "--samples", "8", "--vdiv", "0", "--timebase", "0",
                    "--out", (dir_ / "x.csv").string()});
  EXPECT_EQ(r.status, 4);
  // How many bytes arrived by the deadline varies from run to run, so the message is checked in
  // two parts, around that number.
  EXPECT_NE(r.err.find("time-out: the data frame was too slow: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 16 bytes in 0.3 s (it takes 0.00 s at 921600 baud)"),
            std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

TEST_F(PcProgram, MissingDataFrameTimesOutAndStopsTheRequest) {
  scope_.pc_mode = true;
  // The peer takes the request and then sends no data. This wait has its own limit,
  // --capture-timeout, apart from the reply time-out, and the message must quote the 200 ms and
  // not the 300 ms.
  scope_.withhold_data = true;
  RunResult r = pc({"capture", "--channel", "a", "--samples", "8", "--vdiv", "0", "--timebase", "0",
                    "--capture-timeout", "200", "--out", (dir_ / "x.csv").string()});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("no data frame within 200 ms"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the request was stopped"), std::string::npos) << r.err;
  // Giving up is not enough: while the request is pending the scope would refuse further settings
  // with error 3. The program therefore sends a stop as its last frame, which clears busy in the
  // peer.
  EXPECT_EQ(scope_.received().back(), with_crc({0x5B, 0x50, 0x01, 0x00}));
  EXPECT_FALSE(scope_.busy);
  EXPECT_FALSE(fs::exists(dir_ / "x.csv"));
}

TEST_F(PcProgram, ErrorRepliesAndDamagedRepliesFail) {
  scope_.pc_mode = true;
  // Two kinds of failure with their own exit status: 6 when the scope answers with an error code,
  // 5 when an answer arrives but fails its check. The sync command in between shows that the error
  // does not outlast the busy state.
  scope_.busy = true;
  RunResult r = pc({"timebase", "1ms"});
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("busy with a data request (error 3)"), std::string::npos) << r.err;

  scope_.busy = false;
  r = pc({"sync", "digital"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scope_.received().back(), with_crc({0x5B, 0x15, 0x01, 0x02}));

  scope_.damage_replies = true;
  r = pc({"stop"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("bad reply: the answer to stop failed its CRC check"), std::string::npos)
      << r.err;
}

TEST_F(PcProgram, JunkBeforeTheReplyIsSkipped) {
  scope_.pc_mode = true;
  // Stray bytes, then a whole frame that fails its check, then the reply.
  scope_.set_junk_before_reply({0x00, 0xFE, 0x5B, 0x7F, 0x01, 0x09, 0x00});
  // The damaged frame has a proper start byte, so looking for 0x5B alone is not enough: after the
  // failed check the program must go on searching until the real answer comes.
  RunResult r = pc({"coupling", "--a", "dc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scope_.received().back(), with_crc({0x5B, 0x10, 0x02, 2, 3}));
}

TEST_F(PcProgram, ExitStopsThenLeavesPcMode) {
  scope_.pc_mode = true;
  scope_.busy = true;
  RunResult r = pc({"exit"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto rx = scope_.received(2);
  ASSERT_EQ(rx.size(), 2u);
  const auto& g = protocol::kGuardBytes;
  // The stop must come first, because a scope busy with a data request refuses other commands, as
  // the time base test above shows.
  EXPECT_EQ(rx[0], with_crc({0x5B, 0x50, 0x01, 0x00}));
  EXPECT_EQ(rx[1], with_crc({0x5B, 0xFC, 0x02, g[0], g[1]}));
  EXPECT_FALSE(scope_.pc_mode);
}

TEST(PcProgramPorts, UnusablePortsAreNamed) {
  struct Case {
    const char* port;
    const char* message;
  };
  // Three ways for a port to be unusable, all ending with status 3: the path is missing, it exists
  // but is no terminal device, or the search finds nothing. The list of ports tried depends on the
  // machine, so the expected text ends before it.
  for (const Case& c :
       {Case{"/dev/zelvik3-no-such-port", "port /dev/zelvik3-no-such-port does not exist"},
        Case{"/dev/null", "port /dev/null is not a serial port"},
        // No listed port answers here (the tests' ports are pseudo-terminals).
        Case{"auto", "--port auto: no port answers the PC mode request (ports tried: "}}) {
    RunResult r = run_pc({"--port", c.port, "--state", "", "stop"});
    EXPECT_EQ(r.status, 3) << c.port;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(PcProgramUsage, BadCommandLinesAreRefusedBeforeThePort) {
  // The port named here does not exist, and trying to open it would end with status 3. Status 2
  // therefore proves that the command line was judged first. 262144 is one more than the 18 bits
  // of the count field can hold, and the last case gives no --port at all.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "/dev/zelvik3-no-such-port", "vdiv", "--a", "3V"},
           {"--port", "/dev/zelvik3-no-such-port", "capture", "--channel", "c"},
           {"--port", "/dev/zelvik3-no-such-port", "capture", "--channel", "a", "--samples",
            "262144", "--out", "x.csv"},
           {"--port", "/dev/zelvik3-no-such-port", "timebase"},
           {"--port", "/dev/zelvik3-no-such-port", "frobnicate"},
           {"stop"}}) {
    RunResult r = run_pc(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output for status 0, else in standard error
  };
  for (const Case& c :
       {Case{{"--foo"}, 2, "zelvik3-pc: unknown option --foo"},
        Case{{"--port", "/dev/null", "stop", "--count", "3"},
             2,
             "zelvik3-pc: unknown option --count"},
        Case{{"--version"}, 0, "zelvik3-pc "}, Case{{"--help"}, 0, "exit status: 0 done"}}) {
    RunResult r = run_pc(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// Every command's help: its own options with one name per kind of value,
// how --port goes with it, and the exit status left to the main help.
TEST(PcProgramUsage, EachCommandsHelpIsItsOwnAndShowsThePort) {
  for (const char* cmd : {"ports", "connect", "exit", "coupling", "vdiv", "timebase", "sync",
                          "trigger-mode", "stop", "capture", "measure", "fft", "autoset", "view"}) {
    RunResult r = run_pc({cmd, "--help"});
    ASSERT_EQ(r.status, 0) << cmd << r.err;
    EXPECT_NE(r.out.find(std::string("Usage: zelvik3-pc ") + cmd), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("exit status: 0 done"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("VALUE"), std::string::npos) << r.out;
    // ports is the one command in this list that works without a port, so its help must not show
    // the line about --port.
    const bool port = std::string(cmd) != "ports";
    EXPECT_EQ(r.out.find("Run as: zelvik3-pc --port PATH") != std::string::npos, port) << r.out;
  }
  for (const auto& [cmd, line] : std::vector<std::pair<std::string, std::string>>{
           {"sync", "SOURCE REQUIRED             off, b or digital"},
           {"trigger-mode", "MODE REQUIRED               rise, fall, in-window or out-window"},
           {"fft", "--peaks N "}}) {
    const std::string out = run_pc({cmd, "--help"}).out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
}

// Both channels: one data request each, straight after each other, and one
// column pair per channel on the same time axis.
TEST_F(PcProgram, BothChannelsGoIntoOneFileWithOneColumnEach) {
  scope_.pc_mode = true;
  scope_.set_pattern(0, {0xFF, 0x81});  // newest first: A 0 V then 5.04 V
  scope_.set_pattern(1, {0x80});        // B -0.04 V
  const fs::path csv = dir_ / "ab.csv";
  // 250 ns / 25 gives the 10 ns step of the time column. Four samples repeat A's two-byte pattern
  // twice, and row 0 is the oldest: 0x81 inverted is 126, which is 0 V.
  RunResult r = pc({"capture", "--channel", "a,b", "--samples", "4", "--vdiv", "1V", "--timebase",
                    "250ns", "--no-plot", "--out", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // --vdiv sets both channels.
  EXPECT_EQ(read_file(csv),
            "index,time_s,volts_a,raw_a,volts_b,raw_b\n"
            "0,0,0,126,-0.04,127\n"
            "1,0.00000001,5.04,0,-0.04,127\n"
            "2,0.00000002,0,126,-0.04,127\n"
            "3,0.00000003,5.04,0,-0.04,127\n");
  const auto rx = scope_.received();
  ASSERT_EQ(rx.size(), 4u);
  EXPECT_EQ(rx[0], with_crc({0x5B, 0x20, 0x02, 6, 6}));
  // The two data requests differ in the channel byte alone. Both ask for 4 * 64 = 256 = 0x000100.
  EXPECT_EQ(rx[2], with_crc({0x5B, 0x30, 0x04, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(rx[3], with_crc({0x5B, 0x30, 0x04, 0x00, 0x01, 0x00, 0x01}));
}

TEST_F(PcProgram, SigrokReadsTheCsvAndTheSession) {
#ifndef ZELVIK3_SIGROK_CLI
  GTEST_SKIP() << "sigrok-cli was not found when the build was configured";
#else
  scope_.pc_mode = true;
  scope_.set_pattern(0, {0x81, 0x80});  // 0 V and -0.04 V alternating
  scope_.set_pattern(1, {0xFF});        // 5.04 V
  const fs::path csv = dir_ / "s.csv";
  RunResult r = pc({"capture", "--channel", "a", "--samples", "6", "--vdiv", "1V", "--timebase",
                    "1us", "--no-plot", "--out", csv.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Runs sigrok-cli and returns what it printed. Errors go into the same text file, so a failed
  // check shows them too.
  auto sigrok = [&](const std::string& args) {
    const fs::path text = dir_ / "sigrok.txt";
    const std::string cmd =
        std::string(ZELVIK3_SIGROK_CLI) + " " + args + " > " + text.string() + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(text);
    return read_file(text);
  };
  // Tells sigrok how to read the four columns: skip the index, take the time, take the volts as an
  // analog channel, skip raw. The sample rate it then reports comes from the time column: 1 / 40
  // ns = 25 MHz.
  const std::string csv_in = "-I csv:column_formats=-,t,a,- -i " + csv.string();
  std::string text = sigrok(csv_in + " --show");
  EXPECT_NE(text.find("Samplerate: 25000000"), std::string::npos) << text;
  EXPECT_NE(text.find("- volts: analog"), std::string::npos) << text;
  EXPECT_NE(text.find("Analog sample count: 6"), std::string::npos) << text;
  text = sigrok(csv_in + " -O csv");
  EXPECT_NE(text.find("\n-0.04\n0\n-0.04\n0\n-0.04\n0\n"), std::string::npos) << text;

  // The session of both channels, through libsigrok's srzip output.
  const fs::path sr = dir_ / "s.sr";
  // The ending .sr in --out selects the session format instead of CSV. The file is checked by
  // reading it back through sigrok, where both channels must appear in one row per sample.
  r = pc({"capture", "--channel", "a,b", "--samples", "4", "--vdiv", "1V", "--timebase", "1us",
          "--no-plot", "--out", sr.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "s.sr.part"));
  text = sigrok("-i " + sr.string() + " --show");
  EXPECT_NE(text.find("Samplerate: 25000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- A: analog\n- B: analog\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Analog sample count: 4"), std::string::npos) << text;
  text = sigrok("-i " + sr.string() + " -O csv");
  EXPECT_NE(text.find("\n-0.04,5.04\n0,5.04\n-0.04,5.04\n0,5.04\n"), std::string::npos) << text;
#endif
}

// Without a display SDL would open its invisible off-screen window and the
// view would run until killed.
TEST_F(PcProgram, ViewWithoutADisplayIsNoWindow) {
  scope_.pc_mode = true;
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    // The value is copied into a string before the variable is removed, since the pointer from
    // getenv need not stay valid after that. The program inherits this environment, so the
    // variables must be gone before it starts, and they are put back right after the run for the
    // tests that follow.
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    ::unsetenv(name);
  }
  RunResult r = pc({"view"});
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("zelvik3-pc: no window: no display"), std::string::npos) << r.err;
}

// A flat capture (a DC level, or a sine sampled at a multiple of its
// frequency) and one whose period is two samples: said, not shown as
// floor values or trusted as a frequency.
TEST_F(PcProgram, FlatAndUnderSampledCapturesAreSaidSo) {
  scope_.pc_mode = true;
  scope_.set_pattern(0, {0x81});        // A: 0 V throughout
  scope_.set_pattern(1, {0xFF, 0x00});  // B: a period of two samples
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;
    std::vector<std::string> not_said;
  };
  // Each case lists texts that must and must not appear in the output. In the JSON the closing
  // brace is part of the text, so flat has to stay the last key of its object. -240 stands for the
  // floor value that fft would print for a flat channel.
  const std::vector<Case> cases = {
      {{"measure"},
       {"channel A: flat, all 64 samples read 0 V (a DC level, or a signal under-sampled at "
        "20ms/Div: try a faster time base)\n",
        "channel B: the period is under 4 samples: the signal may be under-sampled at 20ms/Div"},
       {}},
      {{"measure", "--json"}, {"\"flat\": true}", "\"flat\": false}"}, {}},
      {{"fft"},
       {"channel A:\n  no peaks: flat, all 64 samples read 0 V (a DC level, or a signal "
        "under-sampled at 20ms/Div: try a faster time base)\nchannel B:\n"},
       {"-240"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const char* a : {"--channel", "a,b", "--samples", "64", "--vdiv", "1V", "--timebase",
                          "20ms"})
      args.push_back(a);
    RunResult r = pc(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& t : c.said) EXPECT_NE(r.out.find(t), std::string::npos) << r.out;
    for (const std::string& t : c.not_said) EXPECT_EQ(r.out.find(t), std::string::npos) << r.out;
  }
}

// Each channel's V/div is judged over whole periods of its own signal, not
// over the fragment the faster channel's time base shows of it.
TEST_F(PcProgram, AutosetSizesEachChannelOverItsOwnPeriods) {
  scope_.pc_mode = true;
  struct Case {
    double hz_a, peak_a, hz_b, peak_b;
    const char *vdiv_a, *vdiv_b, *timed_by;
  };
  // The faster channel sets the time base, so the two cases swap the roles. At 5 kHz the screen
  // shows at most 3.5 periods, 0.7 ms, which is a small piece of the 20 ms period at 50 Hz. A peak
  // must fit in four divisions: 9 V needs at least 2.25 V/div and lands in row 8, 1 V needs 0.25
  // V/div and lands in row 5.
  for (const Case& c : {Case{50, 9, 5000, 1, "vdiv_a=8", "vdiv_b=5", "on channel B"},
                        Case{5000, 0.3, 50, 18, "vdiv_a=3", "vdiv_b=8", "on channel A"}}) {
    scope_.set_signal(0, [&](double t) { return c.peak_a * std::sin(2 * M_PI * c.hz_a * t); });
    scope_.set_signal(1, [&](double t) { return c.peak_b * std::sin(2 * M_PI * c.hz_b * t); });
    RunResult r = pc({"autoset"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.timed_by), std::string::npos) << r.out;
    const std::string state = read_file(dir_ / "state");
    EXPECT_NE(state.find(c.vdiv_a), std::string::npos) << state << r.out;
    EXPECT_NE(state.find(c.vdiv_b), std::string::npos) << state << r.out;
  }
}

// Every entry below `dir`: its kind and what it holds or points to.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(e.path());
    // The kind comes first, so an entry replaced by one of another kind compares as different.
    // Contents are read from regular files alone: opening the FIFO for reading would wait for a
    // writer.
    std::string v = std::to_string(static_cast<int>(st.type()));
    if (fs::is_symlink(st)) v += " -> " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(st)) v += " " + read_file(e.path());
    m[fs::relative(e.path(), dir).string()] = v;
  }
  return m;
}

// "{d}" in an argument is the test's folder.
std::vector<std::string> in_dir(std::vector<std::string> args, const std::string& d) {
  // Replaces each occurrence, as one message can name the folder several times. The search
  // restarts at the beginning after a replacement, so d itself must not contain the marker or the
  // loop would not end.
  for (std::string& a : args)
    for (size_t at; (at = a.find("{d}")) != std::string::npos;) a.replace(at, 3, d);
  return args;
}

// Outputs that cannot be written are refused before the port is touched,
// and nothing the user had is changed or lost.
TEST_F(PcProgram, OutputsThatCannotBeWrittenAreRefusedAndNothingIsLost) {
  scope_.pc_mode = true;
  scope_.set_pattern({0xFF});
  const std::string d = dir_.string();
  // The captures further down give no --timebase and rely on this one. Their --vdiv 1V is row 6,
  // the value already stored here, so the state file still matches in the last comparison.
  std::ofstream(dir_ / "state") << "vdiv_a=6\ntime_base=2\n";
  std::ofstream(dir_ / "old.csv") << "old\n";
  std::ofstream(dir_ / "x.csv.part") << "the user's own\n";
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // Device 1, 3 is the null device on Linux. Creating a node needs privileges, so an ordinary user
  // gets false here, and the cases that name it are left out.
  const bool nodes = ::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_symlink("old.csv", dir_ / "to-old");
  fs::create_symlink("null", dir_ / "to-null");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string state = "--state " + d + "/state";
  // Status 1 means that the target cannot be written, status 2 that two options name the same
  // file. The path through folder/.. shows that files have to be compared, not the spelling of
  // their paths.
  const std::vector<Case> cases = {
      {{"capture", "--out", "{d}/folder"}, 1, "--out: {d}/folder is a folder"},
      {{"capture", "--out", "{d}/fifo"}, 1, "--out: {d}/fifo is a FIFO"},
      {{"capture", "--out", "{d}/null"}, 1, "--out: {d}/null is a device"},
      {{"capture", "--out", "{d}/to-null"}, 1,
       "--out: {d}/to-null is a symbolic link to {d}/null, which is a device"},
      {{"capture", "--out", "{d}/x.csv", "--plot", "{d}/folder"}, 1,
       "--plot: {d}/folder is a folder"},
      {{"capture", "--out", "{d}/x.csv", "--plot", "{d}/folder/../x.csv"}, 2,
       "--plot {d}/folder/../x.csv is the same file as --out {d}/x.csv"},
      {{"capture", "--out", "{d}/state"}, 2, "--state {d}/state is the same file as --out"},
      {{"fft", "--plot", "{d}/state"}, 2, "--state {d}/state is the same file as --plot"},
      {{"capture", "--out", "{d}/no/x.csv"}, 1, "--out: cannot write {d}/no/x.csv: folder {d}/no"},
  };
  const auto before = snapshot(dir_);
  for (const Case& c : cases) {
    if (!nodes && c.message.find("null") != std::string::npos) continue;  // said below
    std::vector<std::string> args = in_dir(c.args, d);
    // The added options belong to the command, so they go in right after its name. They make the
    // command line complete, which leaves the output path as the one reason to refuse it.
    args.insert(args.begin() + 1, {"--channel", "a", "--samples", "8", "--vdiv", "1V"});
    const std::string message = in_dir({c.message}, d)[0];
    RunResult r = pc(args);
    EXPECT_EQ(r.status, c.status) << message << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Compared after each case, not once at the end, so a failure names the command line that
    // changed something.
    EXPECT_EQ(snapshot(dir_), before) << message;
  }
  EXPECT_TRUE(scope_.received().empty()) << "a refused command line sent something";
  // --state that is a folder: refused, not "sent but not remembered".
  RunResult r = run_pc({"--port", scope_.port(), "--state", d + "/folder", "timebase", "1us"});
  // This run calls run_pc itself because pc() would put in the test's own --state.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("--state: " + d + "/folder is a folder"), std::string::npos) << r.err;

  // A link is written through, the file keeping its mode and owner; a
  // NAME.part of the user's stays.
  fs::permissions(dir_ / "old.csv", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read);
  // Changing the owner also needs privileges, so the owner is checked below only if this worked.
  // The mode, 0640, is checked in either case.
  const bool chowned = ::chown((dir_ / "old.csv").c_str(), 1234, 1234) == 0;
  r = pc({"capture", "--channel", "a", "--samples", "4", "--vdiv", "1V", "--no-plot", "--out",
          d + "/to-old"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-old"));
  EXPECT_EQ(read_file(dir_ / "old.csv").substr(0, 11), "index,time_");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "old.csv").c_str(), &st), 0);
  // The mask drops the bits for the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (chowned) EXPECT_EQ(st.st_uid, 1234u);
  r = pc({"capture", "--channel", "a", "--samples", "4", "--vdiv", "1V", "--out", d + "/x.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The user already has a file under the temporary name x.csv.part, so the capture must succeed
  // without using or removing it.
  EXPECT_EQ(read_file(dir_ / "x.csv.part"), "the user's own\n");
  auto after = snapshot(dir_);
  // The files the two captures were meant to write are taken out before comparing. old.csv existed
  // before and now has new contents, so it is taken out of the earlier snapshot as well.
  for (const char* made : {"x.csv", "x.png", "old.csv"}) after.erase(made);
  auto kept = before;
  kept.erase("old.csv");
  EXPECT_EQ(after, kept) << "no temporary file left, nothing else touched";
  // Placed last so that all the other checks have run by then. The test still shows as skipped,
  // which keeps the missing device cases visible.
  if (!nodes) GTEST_SKIP() << "mknod is not allowed here: the device-node cases did not run";
}

TEST_F(PcProgram, AFullOrReadOnlyDiskIsReportedAndKeepsTheOldFile) {
  using testing_mounts::ScratchMount;
  scope_.pc_mode = true;
  scope_.set_pattern({0xFF});
  struct Case {
    ScratchMount::Kind kind;
    const char* name;
    std::string message;
  };
  const std::string d = dir_.string();
  // The full disk is noticed while writing, so the message names just the file. The read-only one
  // is caught by the check of the options beforehand, which is why that message starts with --out.
  const std::vector<Case> cases = {
      {ScratchMount::Kind::full, "x.csv", "cannot write {d}/disk/x.csv: No space left on device"},
      {ScratchMount::Kind::full, "x.sr", "cannot write {d}/disk/x.sr: No space left on device"},
      {ScratchMount::Kind::read_only, "x.csv",
       "--out: cannot write {d}/disk/x.csv: folder {d}/disk: Read-only file system"},
  };
  for (const Case& c : cases) {
    ScratchMount disk(dir_ / "disk", c.kind, c.name, "the old capture\n");
    // Mounting may not be permitted on this machine. That skips the test and does not count as a
    // failure of the program.
    if (!disk.error().empty()) GTEST_SKIP() << disk.error() << ": no full or read-only disk here";
    const std::string message = in_dir({c.message}, d)[0];
    RunResult r = pc({"capture", "--channel", "a", "--samples", "4000", "--vdiv", "1V",
                      "--timebase", "1us", "--no-plot", "--out", d + "/disk/" + c.name});
    EXPECT_EQ(r.status, 1) << message << "\n" << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The old capture can survive a write that fails halfway only if the new data goes to another
    // file first and takes the name over when complete.
    EXPECT_EQ(read_file(dir_ / "disk" / c.name), "the old capture\n");
    std::size_t entries = 0;
    // The condition holds for each entry, so this simply counts them. A temporary file left behind
    // after the failure would raise the count above the expected number.
    for (const auto& e : fs::directory_iterator(dir_ / "disk")) entries += !e.path().empty();
    EXPECT_EQ(entries, c.kind == ScratchMount::Kind::full ? 2u : 1u) << "no temporary left";
  }
}

}  // namespace
}  // namespace zelvik3::pc::testing
