// --vcd: the pins as a Value Change Dump that sigrok reads, its I2C and UART
// decoders giving the very bytes the device trace has; and the option's errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "sim_process.h"

namespace {

using Bytes = std::vector<int>;
using Reads = std::vector<std::pair<int, int>>;  // EEPROM address, byte

Reads trace_reads(const std::string& trace) {
  Reads out;
  std::istringstream in(trace);
  const std::regex re("^[0-9]+\\.[0-9]{3} eeprom R 0x([0-9a-f]{4}) 0x([0-9a-f]{2})$");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, re))
      out.emplace_back(std::stoi(m[1].str(), nullptr, 16), std::stoi(m[2].str(), nullptr, 16));
  return out;
}

// The EEPROM's reads as the I2C decoder shows them: the two address bytes
// written, then after the repeated START the bytes read up to the master's
// NACK. Bytes clocked after that NACK carry the released line, not the
// EEPROM.
Reads decoded_reads(const std::string& out) {
  Reads r;
  std::istringstream in(out);
  std::string line;
  std::vector<int> written;
  int address = -1;
  bool reading = false, nacked = false;
  auto value = [&](const std::string& prefix) {
    return std::stoi(line.substr(prefix.size()), nullptr, 16);
  };
  while (std::getline(in, line)) {
    if (line == "i2c-1: Start") {
      written.clear();
      reading = nacked = false;
    } else if (line == "i2c-1: Start repeat") {
      address = written.size() == 2 ? written[0] << 8 | written[1] : -1;
    } else if (line.rfind("i2c-1: Address read: ", 0) == 0) {
      reading = true;
    } else if (line.rfind("i2c-1: Data write: ", 0) == 0) {
      written.push_back(value("i2c-1: Data write: "));
    } else if (line.rfind("i2c-1: Data read: ", 0) == 0) {
      if (reading && !nacked && address >= 0)
        r.emplace_back(address++, value("i2c-1: Data read: "));
    } else if (line == "i2c-1: NACK") {
      if (reading) nacked = true;
    }
  }
  return r;
}

// Values of the trace lines of one device and event, e.g. ("eeprom", "R").
Bytes trace_bytes(const std::string& trace, const std::string& device, const std::string& event) {
  Bytes out;
  std::istringstream in(trace);
  const std::regex re("^[0-9]+\\.[0-9]{3} " + device + " " + event + " 0x([0-9a-f]{2})$");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, re)) out.push_back(std::stoi(m[1].str(), nullptr, 16));
  return out;
}

using scenario::run_command;

// "i2c-1: Data read: 3A" lines (or "uart-1: 5B") as bytes.
Bytes decoded(const std::string& out, const std::string& prefix) {
  Bytes b;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) b.push_back(std::stoi(line.substr(prefix.size()), nullptr, 16));
  return b;
}

bool have_sigrok() {
  int status = -1;
  run_command("sigrok-cli --version", status);
  return status == 0;
}

// The start-up reads the preferences over I2C; a PC-mode request and its
// answer cross the UART. sigrok's decoders, on the VCD alone, give the
// bytes the trace names, in the same order.
TEST(Vcd, SigrokDecodesThePreferencesReadAndAHostFrameAsTheTraceHasThem) {
  if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup.sh)";
  scenario::TempDir dir;
  std::string pattern(4096, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 37 + 11);
  const std::string eeprom = dir.write("prefs.eeprom", pattern);
  const std::string vcd = dir.file("pins.vcd"), trace = dir.file("run.trace");
  const auto r = scenario::run_sim(
      {"--headless", "--eeprom", eeprom, "--trace", trace, "--trace-devices", "eeprom,uart",
       "--vcd", vcd, "--vcd-signals", "i2c,uart_tx,uart_rx,keys", "--script", "-"},
      "wait 6.5s\nsend 5B 81 02 5A A5 71\nwait 300ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = scenario::read_file(trace);
  const Reads reads = trace_reads(text);
  const Bytes rx = trace_bytes(text, "uart", "rx"), tx = trace_bytes(text, "uart", "tx");
  ASSERT_GE(reads.size(), 8u);
  ASSERT_EQ(rx, (Bytes{0x5B, 0x81, 0x02, 0x5A, 0xA5, 0x71}));
  ASSERT_EQ(tx, (Bytes{0x5B, 0xC1, 0x02, 0x5A, 0xA5, 0xEF}));

  // Idle stretches shrink to 50 us: the decoders see every edge.
  const std::string in = "sigrok-cli -I vcd:compress=50000 -i " + vcd;
  int status = -1;
  const std::string i2c =
      run_command(in + " -P i2c:scl=i2c_scl:sda=i2c_sda -A i2c=start:repeat-start:stop:nack:"
                       "address-read:data-read:data-write",
                  status);
  ASSERT_EQ(status, 0) << i2c;
  EXPECT_EQ(decoded_reads(i2c), reads) << i2c.substr(0, 2000);
  const std::string urx =
      run_command(in + " -P uart:baudrate=921600:rx=uart_rx -A uart=rx-data", status);
  ASSERT_EQ(status, 0) << urx;
  EXPECT_EQ(decoded(urx, "uart-1: "), rx) << urx;
  const std::string utx =
      run_command(in + " -P uart:baudrate=921600:tx=uart_tx -A uart=tx-data", status);
  ASSERT_EQ(status, 0) << utx;
  EXPECT_EQ(decoded(utx, "uart-1: "), tx) << utx;
}

// Pins read where they change: the power key held for the first 300 ms and
// the power latch raised during the start-up, at the times the trace has.
TEST(Vcd, PinsChangeAtTheirVirtualTimes) {
  scenario::TempDir dir;
  const std::string vcd = dir.file("pins.vcd");
  const auto r = scenario::run_sim({"--headless", "--vcd", vcd, "--vcd-signals",
                                    "key_power,power_latch,key_ok", "--script", "-"},
                                   "wait 1s\npress ok 100ms\nwait 50ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string v = scenario::read_file(vcd);
  EXPECT_NE(v.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(v.find("$var wire 1 ! key_power $end"), std::string::npos) << v.substr(0, 600);
  // Power key: high from 0 (dumpvars or the first change), low at 300 ms.
  EXPECT_NE(v.find("#300000000\n0!\n"), std::string::npos) << v.substr(0, 800);
  // The ok key's line low from 1 s for 100 ms.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(v, m, std::regex("#1000000000\n(.\n)*0#\n"))) << v.substr(0, 800);
  EXPECT_TRUE(std::regex_search(v, m, std::regex("#1100000000\n(.\n)*1#\n"))) << v.substr(0, 800);
  // Time only grows.
  std::istringstream in(v);
  std::string line;
  long long last = -1;
  while (std::getline(in, line))
    if (line.size() > 1 && line[0] == '#') {
      const long long t = std::stoll(line.substr(1));
      EXPECT_GT(t, last) << line;
      last = t;
    }
}

// The debugging and waveform options' errors (the debugger's on the native
// build: it needs the image).
TEST(Vcd, BadSignalNamesAndMissingFilesAreBadOptions) {
  scenario::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--vcd", dir.file("a.vcd"), "--vcd-signals", "lcd,i2c_sck"},
       "--vcd-signals: unknown signal \"i2c_sck\""},
      {{"--vcd", dir.file("a.vcd"), "--vcd-signals", "lcd,"}, "--vcd-signals: unknown signal \"\""},
      {{"--vcd-signals", "lcd"}, "--vcd-signals needs --vcd"},
      {{"--vcd", (dir.path() / "no" / "such" / "dir.vcd").string()}, "--vcd: cannot write"},
      {{"--gdb-wait"}, "--gdb-wait needs --gdb"},
      {{"--gdb", "65536"}, "--gdb: "},
      {{"--gdb", "port"}, "--gdb: "},
      {{"--gdb"}, "--gdb needs a value"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (scenario::image_from_environment().empty())
    all.push_back({{"--gdb", "0"}, "--gdb needs --image (the debugger speaks to the ARM image)"});
  for (const Case& c : all) {
    std::vector<std::string> args = {"--headless", "--script", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = scenario::run_sim(args, "wait 1ms\n");
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
