// The scope's serial receiver: `send` and --serial pty put bytes on the line
// at 921600 baud, one 10-bit frame (10.85 us) after another.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "sim_process.h"

namespace {

// "<time> <byte>" of every byte the receiver saw (taken or not: the receiver
// may still be off).
std::vector<std::string> received(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  const std::regex rx(R"(^([0-9]+\.[0-9]{3}) uart (rx|dropped|overrun) (0x[0-9a-f]{2})$)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, rx)) out.push_back(m[1].str() + " " + m[3].str());
  return out;
}

TEST(Serial, SendPutsBytesOnTheLineOneFrameApart) {
  scenario::TempDir dir;
  const std::string trace = dir.file("send.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"},
                                   "wait 1ms\nsend 5B 50 0100\nwait 1ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Frame ends at 1 ms + n x 19531.25 board units, in whole units.
  const std::vector<std::string> expected{"1010.850 0x5b", "1021.701 0x50", "1032.551 0x01",
                                          "1043.402 0x00"};
  EXPECT_EQ(received(scenario::read_file(trace)), expected);
}

TEST(Serial, PtyIsARawPortAProgramCanOpenAndWrite) {
  scenario::TempDir dir;
  const std::string trace = dir.file("pty.trace");
  // The power key held keeps the scope on whatever the firmware does; the
  // clock is paced to the wall, so the run lasts about a second.
  scenario::SimProcess sim({"--headless", "--serial", "pty", "--trace", trace, "--script", "-"},
                           "power 1s\n");
  const auto path = sim.wait_for_err_line("serial: ", std::chrono::seconds(300));
  ASSERT_TRUE(path) << "no 'serial: PATH' line";
  EXPECT_EQ(path->rfind("/dev/pts/", 0), 0u) << *path;
  const int fd = open(path->c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << *path;
  EXPECT_TRUE(isatty(fd));
  // LF, CR and Ctrl-C pass untouched only through a raw line.
  const unsigned char bytes[] = {0x5B, 0x0A, 0x0D, 0x03, 0xFF};
  EXPECT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  close(fd);
  const auto r = sim.finish(std::chrono::seconds(600));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> bytes_seen;
  for (const std::string& s : received(scenario::read_file(trace)))
    bytes_seen.push_back(s.substr(s.find(' ') + 1));
  const std::vector<std::string> expected{"0x5b", "0x0a", "0x0d", "0x03", "0xff"};
  EXPECT_EQ(bytes_seen, expected);
}

}  // namespace

namespace {

TEST(Serial, PtyCarriesTheScopesReplyBack) {
  // The connect frame (0x81 with the guard bytes 0x5A 0xA5) is the one frame
  // served outside PC mode; the reply is 0x81 + 0x40 with the guard bytes
  // echoed and its CRC-8 (polynomial 0x85), 0xEF. The frame goes in through
  // `send` once the start-up is through, so its time is fixed; the run ends
  // 2 s of virtual time later, however slowly it runs.
  scenario::SimProcess sim({"--headless", "--serial", "pty", "--script", "-"},
                           "wait 6s\nsend 5B 81 02 5A A5 71\nwait 2s\n");
  const auto path = sim.wait_for_err_line("serial: ", std::chrono::seconds(300));
  ASSERT_TRUE(path);
  const int fd = open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << *path;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::vector<unsigned char> reply;
  bool running = true;
  while (reply.size() < 6 && running) {
    running = sim.running();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) continue;
    unsigned char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) reply.insert(reply.end(), buf, buf + n);
  }
  close(fd);
  const auto r = sim.finish(std::chrono::seconds(600));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<unsigned char> expected{0x5B, 0xC1, 0x02, 0x5A, 0xA5, 0xEF};
  EXPECT_EQ(reply, expected);
}

}  // namespace
