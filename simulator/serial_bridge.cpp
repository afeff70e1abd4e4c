/*
 * Joins a pseudo-terminal to the simulated serial port. A successful open must come first; after
 * it, poll carries bytes from the terminal to the receiver, and a hook set by open sends each
 * transmitted byte back through transmit.
 */
#include "serial_bridge.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

SerialBridge::~SerialBridge() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

std::string SerialBridge::open() {
  // The message is built before close, which may change errno. Setting master_ to -1 turns poll
  // and transmit into no-ops.
  auto fail = [this](const char* what) {
    std::string e = std::string("serial: ") + what + ": " + std::strerror(errno);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    return e;
  };
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail("cannot open a pseudo-terminal");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0)
    return fail("cannot unlock the pseudo-terminal");
  const char* name = ptsname(master_);
  if (name == nullptr) return fail("cannot name the pseudo-terminal");
  path_ = name;
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) return fail("cannot open the pseudo-terminal's port side");
  // Raw 8N1 at the scope's rate: no echo, no line editing, no CR/LF mangling.
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return fail("cannot read the port settings");
  cfmakeraw(&t);
  cfsetispeed(&t, B921600);
  cfsetospeed(&t, B921600);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return fail("cannot set raw mode");
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  // The callback holds this, so the bridge must stay alive while the hooks can transmit.
  hooks_.on_serial_transmit([this](uint8_t b) { transmit(b); });
  return {};
}

void SerialBridge::poll() {
  if (master_ < 0) return;
  uint8_t buf[kLineBuffer];
  for (;;) {
    const size_t pending = hooks_.serial_pending();
    if (pending >= kLineBuffer) return;
    // Asks only for the room left: with 200 bytes pending it reads at most 56.
    const ssize_t n = ::read(master_, buf, kLineBuffer - pending);
    if (n <= 0) return;
    hooks_.receive_serial(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  }
}

void SerialBridge::transmit(uint8_t b) {
  if (master_ < 0) return;
  // The master is non-blocking, so a full terminal costs this byte instead of stalling the
  // simulation.
  if (::write(master_, &b, 1) != 1) ++dropped_;
}

}  // namespace sim
