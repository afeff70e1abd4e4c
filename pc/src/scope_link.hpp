// One exchange at a time with the scope: send a frame, wait for its answer,
// and turn every way it can go wrong into a PcError with a clear message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "protocol.hpp"
#include "serial_port.hpp"

namespace zelvik3::pc {

const char* command_name(protocol::Command c);

class ScopeLink {
 public:
  ScopeLink(SerialPort& port, std::chrono::milliseconds reply_timeout);

  // Sends a settings command and checks its echo.
  void command(protocol::Command c, std::span<const std::uint8_t> data);

  enum class Entered { now, already };
  // An error 2 can only come from a scope already in PC mode; a busy one is
  // stopped first.
  Entered enter_host_mode();
  // Stops a pending request (the scope would answer the exit frame with
  // "busy" otherwise), sends the exit frame and listens briefly for a refusal.
  void leave_host_mode();

  // Progress: bytes of the data frame received so far, and its full size.
  using Progress = std::function<void(std::size_t received, std::size_t total)>;
  // Returns the sample bytes as the scope sent them (newest first, each one
  // complemented). A missing data frame stops the request before throwing.
  std::vector<std::uint8_t> capture(std::uint8_t channel, std::uint32_t samples,
                                    std::chrono::milliseconds trigger_timeout,
                                    const Progress& progress);

 private:
  void send(protocol::Command c, std::span<const std::uint8_t> data);
  protocol::Frame await_reply(protocol::Command c);
  void check_accepted(protocol::Command c, std::span<const std::uint8_t> sent,
                      const protocol::Frame& reply);
  [[noreturn]] void throw_error_reply(protocol::Command c, const protocol::Frame& reply);
  std::string timeout_text() const;
  // Sends stop on a fresh decoder; `note` tells how it went.
  void stop_after_failure(std::string& note);

  // Far past the scope's inter-byte time-out (under 0.3 ms), even on a
  // loaded simulator, and long enough for a main-loop pass at the slowest
  // time base to finish what it was sending.
  static constexpr std::chrono::milliseconds kQuietPause{250};
  // A data frame's allowance in its line times (the scope sends at line
  // rate; a loaded simulator a few times slower).
  static constexpr double kFrameTimeMargin = 10;

  SerialPort& port_;
  std::chrono::milliseconds reply_timeout_;
  protocol::FrameDecoder decoder_;
};

}  // namespace zelvik3::pc
