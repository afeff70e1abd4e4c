#include "serial_port.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "errors.hpp"

namespace zelvik3::pc {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what, int err) {
  throw PcError(ExitStatus::port, "port " + path + ": " + what + ": " + std::strerror(err));
}

int poll_timeout_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

}  // namespace

SerialPort::SerialPort(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    int e = errno;
    if (e == ENOENT) {
      throw PcError(ExitStatus::port, "port " + path +
                                          " does not exist (is the scope plugged in, "
                                          "or the simulator started with --serial pty?)");
    }
    fail(path, "cannot open", e);
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK)
      throw PcError(ExitStatus::port, "port " + path + " is in use by another program");
    fail(path, "cannot lock", e);
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == ENOTTY) throw PcError(ExitStatus::port, "port " + path + " is not a serial port");
    fail(path, "cannot read its settings", e);
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B921600) != 0 || ::cfsetospeed(&tio, B921600) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    fail(path, "cannot set raw mode at 921600 baud", e);
  }
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    ::tcdrain(fd_);
    ::close(fd_);
  }
}

void SerialPort::discard_input() { ::tcflush(fd_, TCIFLUSH); }

void SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  // A byte takes about 11 us on the line; a second per call is ample.
  const auto deadline =
      Clock::now() + std::chrono::seconds(1) + std::chrono::microseconds(11 * bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) fail(path_, "write failed", errno);
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, poll_timeout_ms(deadline));
    if (r == 0) {
      throw PcError(ExitStatus::timeout, "port " + path_ + ": could not send within 1 s");
    }
    if (r < 0 && errno != EINTR) fail(path_, "poll failed", errno);
  }
  ::tcdrain(fd_);
}

std::size_t SerialPort::read_some(std::span<std::uint8_t> buf, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, poll_timeout_ms(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(path_, "poll failed", errno);
    }
    if (r == 0) return 0;
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return static_cast<std::size_t>(n);
    const int e = n < 0 ? errno : 0;
    // EIO or a hang-up: the other side went away (a pty whose master closed).
    if (e == EIO || (p.revents & POLLHUP)) {
      throw PcError(ExitStatus::port, "port " + path_ + ": the other side closed the line");
    }
    if (e != 0 && e != EAGAIN && e != EINTR) fail(path_, "read failed", e);
    if (Clock::now() >= deadline) return 0;
  }
}

}  // namespace zelvik3::pc
