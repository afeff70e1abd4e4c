// A serial port in raw mode at the scope's 921600 baud, 8N1, no flow control.
// Ports go through libserialport; a pseudo-terminal (the simulator's), which
// libserialport cannot look up on Linux, is opened as a plain terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zelvik3::pc {

using Clock = std::chrono::steady_clock;

// 921600 baud, ten bits a byte (8N1).
inline constexpr double kLineBytesPerSecond = 92160;

struct PortInfo {
  std::string name;         // what --port takes
  std::string description;  // the system's or the adapter's own text
  int usb_vid = -1, usb_pid = -1;
  std::string manufacturer, product, serial;
};

// The serial ports the system knows (pseudo-terminals are not listed).
std::vector<PortInfo> list_ports();

class SerialPort {
 public:
  // Throws PcError(port) with the reason when the port cannot be used.
  explicit SerialPort(const std::string& path);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& path() const { return path_; }

  // Drops bytes that arrived before the next exchange (a previous run's tail).
  void discard_input();
  void write_all(std::span<const std::uint8_t> bytes);
  // Waits until `deadline` for at least one byte; returns 0 on time-out.
  std::size_t read_some(std::span<std::uint8_t> buf, Clock::time_point deadline);

  class Backend;

 private:
  std::string path_;
  std::unique_ptr<Backend> io_;
};

}  // namespace zelvik3::pc
