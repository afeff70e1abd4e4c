// A serial port in raw mode at the scope's 921600 baud, 8N1, no flow control.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelvik3::pc {

using Clock = std::chrono::steady_clock;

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

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace zelvik3::pc
