/*
 * Plays the scope's end of the serial link on a pseudo-terminal and runs the zelvik3-pc binary for
 * the tests. A thread in serve() cuts the incoming bytes into frames and hands each to on_frame(),
 * which records it, checks it and answers through reply() or write_all(). The tests steer it from
 * their own thread, through atomics and through setters that take mu_; the rows last set and the
 * capture count belong to the serving thread alone. run_pc() is independent of the scope and
 * collects the program's exit status and output.
 */
#include "scripted_scope.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "protocol.hpp"
#include "scales.hpp"
#include "temp_dir.h"

// POSIX leaves this declaration to the program. run_pc() passes it on so that the child gets the
// tests' environment.
extern char** environ;

namespace zelvik3::pc::testing {
namespace {

// Takes the bits of byte from the top down. From 0, byte 0x01 leaves 0x01; a zero byte after it
// pushes that bit out at the eighth shift and leaves 0x85.
std::uint8_t shift_in(std::uint8_t byte, std::uint8_t crc) {
  for (int i = 7; i >= 0; --i) {
    const bool out = crc & 0x80;
    crc = static_cast<std::uint8_t>((crc << 1) | ((byte >> i) & 1));
    if (out) crc ^= 0x85;
  }
  return crc;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The zero byte at the end makes room for the CRC. Shifting in the CRC itself instead leaves 0,
// which is how on_frame() tests a frame: 0x01 followed by 0x85 ends at 0.
std::uint8_t shift_in_crc(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t crc = 0;
  for (auto b : bytes) crc = shift_in(b, crc);
  return shift_in(0, crc);
}

std::vector<std::uint8_t> with_crc(std::vector<std::uint8_t> bytes) {
  bytes.push_back(shift_in_crc(bytes));
  return bytes;
}

ScriptedScope::ScriptedScope() {
  // Non-blocking for the sake of write_all(). grantpt and unlockpt have to succeed before the
  // slave side can be opened.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  slave_path_ = ::ptsname(master_);
  // Held open so that the line stays up between runs of the program, and
  // raw so that nothing is echoed or translated before the program sets it.
  slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  // Started last, because serve() uses master_ at once.
  thread_ = std::thread([this] { serve(); });
}

// The thread must have ended before the descriptors it uses are closed. Its waits on the line last
// 20 ms at most, so it soon sees stop_.
ScriptedScope::~ScriptedScope() {
  stop_ = true;
  thread_.join();
  ::close(slave_);
  ::close(master_);
}

void ScriptedScope::set_pattern(std::vector<std::uint8_t> newest_first) {
  std::lock_guard lock(mu_);
  pattern_ = std::move(newest_first);
}

void ScriptedScope::set_pattern(int channel, std::vector<std::uint8_t> newest_first) {
  std::lock_guard lock(mu_);
  channel_pattern_[channel] = std::move(newest_first);
}

void ScriptedScope::set_junk_before_reply(std::vector<std::uint8_t> junk) {
  std::lock_guard lock(mu_);
  junk_ = std::move(junk);
}

// Gives a copy made under the lock. After five seconds it returns what there is, so the caller has
// to check the size; with 0 it does not wait.
std::vector<std::vector<std::uint8_t>> ScriptedScope::received(std::size_t at_least) {
  std::unique_lock lock(mu_);
  got_frame_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= at_least; });
  return received_;
}

void ScriptedScope::set_signal(int channel, std::function<double(double)> volts) {
  std::lock_guard lock(mu_);
  signal_[channel] = std::move(volts);
}

void ScriptedScope::write_all(const std::vector<std::uint8_t>& bytes) {
  // Non-blocking: once the program has gone, nobody drains the line, and the
  // fixture must still be able to stop.
  std::size_t done = 0;
  while (done < bytes.size() && !stop_) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // Waits for room for 20 ms at most, so that stop_ is looked at again even if nobody reads.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

void ScriptedScope::reply(std::vector<std::uint8_t> body) {
  if (silent) return;
  std::vector<std::uint8_t> f = {0x5B};
  f.insert(f.end(), body.begin(), body.end());
  f = with_crc(f);
  // Done after the CRC is added, so the body is right and only the check fails.
  if (damage_replies) f.back() ^= 0x01;
  std::vector<std::uint8_t> junk;
  {
    std::lock_guard lock(mu_);
    junk = junk_;
  }
  junk.insert(junk.end(), f.begin(), f.end());
  write_all(junk);
}

void ScriptedScope::error_reply(std::uint8_t code) { reply({0x7F, 0x01, code}); }

// Runs on the serving thread. serve() passes at least three bytes, so the command, N and the CRC
// are always there. The frame is recorded before any check, which lets tests see damaged and
// unanswered frames as well.
void ScriptedScope::on_frame(const std::vector<std::uint8_t>& in) {
  // in: command, N, data, CRC (no start byte), as the scope keeps it.
  std::vector<std::uint8_t> whole = {0x5B};
  whole.insert(whole.end(), in.begin(), in.end());
  {
    std::lock_guard lock(mu_);
    received_.push_back(whole);
  }
  got_frame_.notify_all();
  std::uint8_t crc = 0;
  for (auto b : whole) crc = shift_in(b, crc);
  const bool intact = crc == 0;
  const std::uint8_t cmd = in[0];
  const std::vector<std::uint8_t> data(in.begin() + 2, in.end() - 1);
  const auto& guard = protocol::kGuardBytes;
  const bool guarded = data.size() == 2 && data[0] == guard[0] && data[1] == guard[1];
  // Outside PC mode only an intact 0x81 with the guard bytes gets an answer; anything else is
  // ignored without an error reply.
  if (!pc_mode) {
    if (intact && cmd == 0x81 && guarded) {
      pc_mode = true;
      reply({0xC1, 0x02, guard[0], guard[1]});
    }
    return;
  }
  if (!intact) return error_reply(1);
  // A busy scope takes nothing but 0x50, which ends the busy state.
  if (busy && cmd != 0x50) return error_reply(3);
  auto echo = [&] {
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(cmd + 0x40),
                                      static_cast<std::uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    reply(body);
  };
  // A missing data byte reads as 0xFF, beyond each limit below, so a frame that is too short gets
  // error 2 like one with a bad value.
  auto d = [&](std::size_t i) -> int { return i < data.size() ? data[i] : 0xFF; };
  switch (cmd) {
    case 0x10:
      return d(0) > 3 || d(1) > 3 ? error_reply(2) : echo();
    case 0x15:
    case 0x17:
      return d(0) > 3 ? error_reply(2) : echo();
    case 0x20:
      if (d(0) > 12 || d(1) > 12) return error_reply(2);
      for (int ch = 0; ch < 2; ++ch)
        if (d(ch) != protocol::kVdivKeep) vdiv_[ch] = d(ch);
      return echo();
    case 0x25:
      if (d(0) > 20) return error_reply(2);
      time_base_ = d(0);
      return echo();
    case 0x50:
      if (d(0) != 0) return error_reply(2);
      busy = false;
      return echo();
    case 0xFC:
      if (guarded)
        pc_mode = false;
      else
        error_reply(2);
      return;
    case 0x30: {
      // The sample count is the top 18 of 24 bits. 1000 samples are 1000 * 64 = 0xFA00, sent as 00
      // FA 00.
      const auto size = static_cast<std::uint32_t>(((d(0) << 16) | (d(1) << 8) | d(2)) >> 6);
      if (data.size() < 4 || size == 0 || d(3) > 1) return error_reply(2);
      echo();
      if (withhold_data) {
        busy = true;
        return;
      }
      std::vector<std::uint8_t> pattern;
      std::function<double(double)> signal;
      {
        std::lock_guard lock(mu_);
        pattern = channel_pattern_[d(3)].empty() ? pattern_ : channel_pattern_[d(3)];
        signal = signal_[d(3)];
      }
      if (signal) {
        // Sample codes as the scope sends them: 129 + the sample, newest first.
        const double dt = static_cast<double>(time_base_row(time_base_).sample_ns) * 1e-9;
        const double step = static_cast<double>(vdiv_row(vdiv_[d(3)]).step_uv) * 1e-6;
        // Each capture starts 123 us later in the signal than the one before.
        const double start = ++captures_ * 0.000123;
        pattern.assign(size, 0);
        for (std::uint32_t i = 0; i < size; ++i) {
          // Limits the sample so that 129 + s stays within 0 to 255. With steps of 0.02 V, 1 V is
          // 50 steps and code 179. The index runs backwards because the newest sample goes first.
          const double s = std::clamp(std::round(signal(start + i * dt) / step), -129.0, 126.0);
          pattern[size - 1 - i] = static_cast<std::uint8_t>(129 + s);
        }
      }
      // N stays 4 and does not count the samples, so the receiver must know their number from its
      // own request.
      std::vector<std::uint8_t> f = {0x5B, 0x70, 0x04, data[0], data[1], data[2], data[3]};
      for (std::uint32_t i = 0; i < size; ++i) {
        f.push_back(pattern.empty() ? 0x81 : pattern[i % pattern.size()]);
      }
      f = with_crc(f);
      if (const int gap = data_byte_gap_ms; gap > 0) {
        for (std::size_t i = 0; i < f.size() && !stop_; ++i) {
          write_all({f[i]});
          std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        }
        return;
      }
      write_all(f);
      return;
    }
    default:
      return error_reply(2);
  }
}

void ScriptedScope::serve() {
  // The receiver of the scope's serial interrupt, byte by byte.
  bool in_frame = false;
  std::size_t rx = 0, max_rx = 0;
  // N is one byte, so the CRC sits at index 257 at most and 300 bytes are enough.
  std::vector<std::uint8_t> in(300);
  std::array<std::uint8_t, 256> buf{};
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      // A frame whose next byte is late is damaged, dropped unanswered (the
      // scope's gap is 0.3 ms; a pty's timing only resolves a poll).
      in_frame = false;
      continue;
    }
    ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      const std::uint8_t b = buf[static_cast<std::size_t>(i)];
      if (!in_frame) {
        in_frame = b == 0x5B;
        rx = max_rx = 0;
        continue;
      }
      in[rx] = b;
      // rx is the index of the byte just stored, max_rx that of the CRC. max_rx is 0 until N has
      // arrived, hence the test for rx > 1. With N = 2 the CRC is at index 4.
      if (rx > 1 && rx == max_rx) {
        on_frame(std::vector<std::uint8_t>(in.begin(), in.begin() + static_cast<long>(rx) + 1));
        in_frame = false;
        rx = max_rx = 0;
        continue;
      }
      if (rx == 1) max_rx = std::size_t{b} + 2;
      ++rx;
    }
  }
}

// Output goes to files rather than pipes, so the program cannot block on a full pipe while this
// waits for it.
RunResult run_pc(const std::vector<std::string>& args) {
  std::string out_tpl = support::temp_template("zelvik3-pc-out");
  std::string err_tpl = support::temp_template("zelvik3-pc-err");
  int out_fd = ::mkstemp(out_tpl.data());
  int err_fd = ::mkstemp(err_tpl.data());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all = {ZELVIK3_PC_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change from here until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  if (::posix_spawn(&pid, ZELVIK3_PC_EXE, &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A program ended by a signal gives 128 plus its number, 139 for signal 11. If it could not be
    // started, status stays -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_fd);
  ::close(err_fd);
  r.out = slurp(out_tpl);
  r.err = slurp(err_tpl);
  ::unlink(out_tpl.c_str());
  ::unlink(err_tpl.c_str());
  return r;
}

}  // namespace zelvik3::pc::testing
