/*
 * Opens a serial device in raw mode and moves bytes to and from it against deadlines. The
 * SerialPort constructor picks one of two backends: libserialport if it knows the name, otherwise,
 * except on Windows, a plain terminal driven through termios and poll. A backend makes one attempt
 * limited in milliseconds and reports a time-out through its byte count. On top of that, write_all
 * and read_some repeat attempts until their own deadline on the steady clock. Real failures are
 * thrown as PcError with the port's path in the text.
 */
#include "serial_port.hpp"

#include <libserialport.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "errors.hpp"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zelvik3::pc {

// Declared in the header but defined here, which keeps libserialport and the system headers out of
// the files that use SerialPort.
class SerialPort::Backend {
 public:
  virtual ~Backend() = default;
  virtual void discard_input() = 0;
  // Writes what it can within `ms`; returns the count, throws on a failure.
  virtual std::size_t write(std::span<const std::uint8_t> bytes, unsigned ms) = 0;
  virtual void drain() = 0;
  // 0 when nothing came within `ms`.
  virtual std::size_t read(std::span<std::uint8_t> buf, unsigned ms) = 0;
};

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what, const std::string& why) {
  throw PcError(ExitStatus::port, "port " + path + ": " + what + ": " + why);
}

[[noreturn]] void closed(const std::string& path) {
  throw PcError(ExitStatus::port, "port " + path + ": the other side closed the line");
}

// Rounds up, so 0.2 ms left gives 1, and 0 means the deadline has been reached. The cap of
// 1,000,000 ms keeps the value within the int that poll takes; longer waits come from the callers'
// loops.
unsigned ms_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  return left > 1'000'000 ? 1'000'000u : static_cast<unsigned>(left);
}

std::string sp_text() {
  char* m = sp_last_error_message();
  // The text is copied before the library's buffer is freed.
  std::string s = m ? m : "unknown error";
  sp_free_error_message(m);
  return s;
}

// Owns the sp_port it is given. A destructor does not run when its constructor throws, so each
// failure path in the constructor frees the port itself.
class LibSerialPort final : public SerialPort::Backend {
 public:
  LibSerialPort(const std::string& path, sp_port* port) : path_(path), port_(port) {
    if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
      const std::string why = sp_text();
      sp_free_port(port_);
      // The first letter is left out so that "Permission" and "permission" both match.
      if (why.find("ermission") != std::string::npos || why.find("busy") != std::string::npos)
        throw PcError(ExitStatus::port, "port " + path + " cannot be opened: " + why);
      fail(path, "cannot open", why);
    }
#if !defined(_WIN32)
    int fd = -1;
    // The lock is tried without waiting. Only EWOULDBLOCK, a lock held elsewhere, turns the port
    // down. PlainTerminal takes the same kind of lock, and closing the descriptor releases it.
    if (sp_get_port_handle(port_, &fd) == SP_OK && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
      sp_close(port_);
      sp_free_port(port_);
      throw PcError(ExitStatus::port, "port " + path + " is in use by another program");
    }
#endif
    if (sp_set_baudrate(port_, 921600) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
        sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
        sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK) {
      // The reason is fetched before the cleanup calls, which could replace the last error.
      const std::string why = sp_text();
      sp_close(port_);
      sp_free_port(port_);
      fail(path, "cannot set 921600 baud, 8N1", why);
    }
    sp_new_event_set(&events_);
    sp_add_port_events(events_, port_, SP_EVENT_RX_READY);
  }
  ~LibSerialPort() override {
    // The event set refers to the port, so it goes first. The drain lets written bytes leave
    // before the port closes.
    sp_free_event_set(events_);
    sp_drain(port_);
    sp_close(port_);
    sp_free_port(port_);
  }
  void discard_input() override { sp_flush(port_, SP_BUF_INPUT); }
  // On a time-out the count is short, and write_all carries on from there.
  std::size_t write(std::span<const std::uint8_t> bytes, unsigned ms) override {
    const int n = sp_blocking_write(port_, bytes.data(), bytes.size(), ms);
    if (n < 0) fail(path_, "write failed", sp_text());
    return static_cast<std::size_t>(n);
  }
  void drain() override { sp_drain(port_); }
  std::size_t read(std::span<std::uint8_t> buf, unsigned ms) override {
    // Bytes already buffered are returned without waiting.
    int n = sp_nonblocking_read(port_, buf.data(), buf.size());
    if (n == 0) {
      // sp_wait also returns SP_OK when the time runs out, so the second read may still give 0.
      if (sp_wait(events_, ms) != SP_OK) fail(path_, "wait failed", sp_text());
      n = sp_nonblocking_read(port_, buf.data(), buf.size());
    }
    if (n < 0) {
      // An adapter pulled out reads as an I/O error.
      if (errno == EIO || errno == ENXIO || errno == ENODEV) closed(path_);
      fail(path_, "read failed", sp_text());
    }
    return static_cast<std::size_t>(n);
  }

 private:
  std::string path_;
  sp_port* port_;
  sp_event_set* events_ = nullptr;
};

#if !defined(_WIN32)
// A terminal device libserialport has no system record of: a pseudo-terminal.
class PlainTerminal final : public SerialPort::Backend {
 public:
  explicit PlainTerminal(const std::string& path) : path_(path) {
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK makes read and
    // write return at once, which leaves the waiting to poll.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail(path, "cannot open", std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      // errno is saved because close may change it. The descriptor is closed by hand here and
      // below, as the destructor does not run after a throw.
      const int e = errno;
      ::close(fd_);
      if (e == EWOULDBLOCK)
        throw PcError(ExitStatus::port, "port " + path + " is in use by another program");
      fail(path, "cannot lock", std::strerror(e));
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
      const int e = errno;
      ::close(fd_);
      // The path could be opened but is no terminal, for example a regular file.
      if (e == ENOTTY) throw PcError(ExitStatus::port, "port " + path + " is not a serial port");
      fail(path, "cannot read its settings", std::strerror(e));
    }
    ::cfmakeraw(&tio);
    // CSIZE is a mask over the size bits and must be cleared before CS8 is set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read does not wait for bytes to arrive.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B921600) != 0 || ::cfsetospeed(&tio, B921600) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      const int e = errno;
      ::close(fd_);
      fail(path, "cannot set raw mode at 921600 baud", std::strerror(e));
    }
  }
  ~PlainTerminal() override {
    ::tcdrain(fd_);
    ::close(fd_);
  }
  void discard_input() override { ::tcflush(fd_, TCIFLUSH); }
  // Repeats partial writes until all is sent or the time is up, and returns the count so far.
  std::size_t write(std::span<const std::uint8_t> bytes, unsigned ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) fail(path_, "write failed", std::strerror(errno));
      // Reached when the device takes no more bytes for now; poll waits for room.
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(ms_left(deadline)));
      if (r == 0) break;
      // After an interrupted poll the loop asks ms_left again, so signals do not lengthen the
      // wait.
      if (r < 0 && errno != EINTR) fail(path_, "poll failed", std::strerror(errno));
    }
    return done;
  }
  void drain() override { ::tcdrain(fd_); }
  std::size_t read(std::span<std::uint8_t> buf, unsigned ms) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(ms_left(deadline)));
      if (r < 0) {
        if (errno == EINTR) continue;
        fail(path_, "poll failed", std::strerror(errno));
      }
      if (r == 0) return 0;
      // poll can also wake for a hang-up. Reading first hands over bytes still buffered before the
      // closed line is reported.
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return static_cast<std::size_t>(n);
      // A read of 0 bytes sets no errno, so an old value must not be looked at.
      const int e = n < 0 ? errno : 0;
      // EIO or a hang-up: the pty's master side was closed.
      if (e == EIO || (p.revents & POLLHUP)) closed(path_);
      if (e != 0 && e != EAGAIN && e != EINTR) fail(path_, "read failed", std::strerror(e));
      // A wake-up without data goes back to poll only while time is left.
      if (Clock::now() >= deadline) return 0;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};
#endif

}  // namespace

// The port and USB texts can be null, and those fields then stay empty. The USB ids are asked for
// only on USB ports and are otherwise left at -1.
std::vector<PortInfo> list_ports() {
  std::vector<PortInfo> out;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    throw PcError(ExitStatus::port, "cannot list the serial ports: " + sp_text());
  }
  for (sp_port** p = ports; *p != nullptr; ++p) {
    PortInfo info;
    info.name = sp_get_port_name(*p);
    if (const char* d = sp_get_port_description(*p)) info.description = d;
    if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
      sp_get_port_usb_vid_pid(*p, &info.usb_vid, &info.usb_pid);
      if (const char* s = sp_get_port_usb_manufacturer(*p)) info.manufacturer = s;
      if (const char* s = sp_get_port_usb_product(*p)) info.product = s;
      if (const char* s = sp_get_port_usb_serial(*p)) info.serial = s;
    }
    out.push_back(std::move(info));
  }
  // Each text has been copied into a std::string by now, so the library's list can go.
  sp_free_port_list(ports);
  return out;
}

SerialPort::SerialPort(const std::string& path) : path_(path) {
  struct stat st {};
  // Only a missing path is reported here; other stat errors are left to the opening below, which
  // gives its own reason.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    throw PcError(ExitStatus::port, "port " + path +
                                        " does not exist (is the scope plugged in, "
                                        "or the simulator started with --serial pty?)");
  }
  sp_port* port = nullptr;
  if (sp_get_port_by_name(path.c_str(), &port) == SP_OK) {
    // The backend takes over `port` and frees it, even when opening fails.
    io_ = std::make_unique<LibSerialPort>(path, port);
    return;
  }
#if !defined(_WIN32)
  io_ = std::make_unique<PlainTerminal>(path);
#else
  fail(path, "cannot open", sp_text());
#endif
}

// Defaulted here because unique_ptr needs the complete Backend to delete it.
SerialPort::~SerialPort() = default;

void SerialPort::discard_input() { io_->discard_input(); }

// Sends all bytes or throws. The limit covers the whole call: 1000 bytes get 1.011 s.
void SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  // A byte takes about 11 us on the line; a second on top is ample.
  const auto deadline =
      Clock::now() + std::chrono::seconds(1) + std::chrono::microseconds(11 * bytes.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const unsigned ms = ms_left(deadline);
    // Checked before each write, so the backend is not called with 0, which sp_blocking_write
    // takes as no time limit.
    if (ms == 0)
      throw PcError(ExitStatus::timeout, "port " + path_ + ": could not send within 1 s");
    done += io_->write(bytes.subspan(done), ms);
  }
  // Waits until the bytes have left, so a reply deadline set after this call does not include the
  // sending time.
  io_->drain();
}

// Loops because a backend may return 0 early, for example when ms_left has capped a long wait.
std::size_t SerialPort::read_some(std::span<std::uint8_t> buf, Clock::time_point deadline) {
  for (;;) {
    const unsigned ms = ms_left(deadline);
    const std::size_t n = io_->read(buf, ms);
    if (n > 0 || ms == 0 || Clock::now() >= deadline) return n;
  }
}

}  // namespace zelvik3::pc
