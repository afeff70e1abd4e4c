// The scope's serial receiver: `send` and --serial pty put bytes on the line
// at 921600 baud, one 10-bit frame (10.85 us) after another.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>

#include "sim_process.h"

namespace {

// The pty opened as a raw, non-blocking line; -1 when it cannot be opened.
int open_raw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fd;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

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
  const int fd = open_raw(*path);
  ASSERT_GE(fd, 0) << *path;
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

namespace {

long rss_kib(pid_t pid) {
  std::istringstream in(scenario::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(Serial, AFloodIsHeldAtLineRateAndARequestAfterItIsAnswered) {
  // The line carries 92 160 bytes a second: a writer faster than that is held
  // back by the port, as by a real one, and the simulator's memory stays flat.
  scenario::SimProcess sim({"--headless", "--serial", "pty", "--script", "-"}, "wait 60s\n");
  const auto path = sim.wait_for_err_line("serial: ", std::chrono::seconds(60));
  ASSERT_TRUE(path);
  const int fd = open_raw(*path);
  ASSERT_GE(fd, 0) << *path;
  const long rss_before = rss_kib(sim.pid());
  unsigned char junk[4096];
  uint32_t x = 12345;
  for (unsigned char& b : junk)
    b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  size_t accepted = 0;
  std::vector<unsigned char> reply;
  auto drain = [&] {
    unsigned char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) reply.insert(reply.end(), buf, buf + n);
  };
  const auto flood_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < flood_end) {
    const ssize_t n = write(fd, junk, sizeof junk);
    if (n > 0) accepted += static_cast<size_t>(n);
    pollfd p{fd, POLLOUT, 0};
    if (n <= 0) poll(&p, 1, 10);
    drain();
    sim.running();
  }
  const long rss_after = rss_kib(sim.pid());
  EXPECT_LT(accepted, 1u << 20) << "bytes the port took in 2 s";
  EXPECT_LT(rss_after - rss_before, 8 * 1024) << "KiB grown during the flood";

  // Then, as a client does: zeros to end any frame the flood left open, and
  // the connect frame, again every half second until the answer comes.
  const std::vector<unsigned char> expected{0x5B, 0xC1, 0x02, 0x5A, 0xA5, 0xEF};
  std::vector<unsigned char> request(300, 0x00);
  for (unsigned char b : {0x5B, 0x81, 0x02, 0x5A, 0xA5, 0x71}) request.push_back(b);
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!answered && std::chrono::steady_clock::now() < deadline && sim.running()) {
    reply.clear();
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      pollfd p{fd, POLLOUT, 0};
      if (n <= 0) poll(&p, 1, 10);
      drain();
    }
    for (int i = 0; i < 50 && !answered; ++i) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10);
      drain();
      answered =
          std::search(reply.begin(), reply.end(), expected.begin(), expected.end()) != reply.end();
    }
  }
  close(fd);
  sim.send_signal(SIGTERM);
  const auto r = sim.finish(std::chrono::seconds(30));
  EXPECT_TRUE(answered) << r.err;
}

}  // namespace
