/*
 * Carries out a command dialogue with the scope over a serial port: frames go out through the
 * port, bytes read back are pushed into one shared decoder, and the frames it yields are matched
 * against the command just sent. A plain command must be echoed with the same data, while an error
 * reply, a damaged or wrong frame, or silence becomes a PcError with its own exit status. A
 * capture has two stages, the echo of the request and then one long data frame. Because the
 * decoder keeps its state between calls, entering PC mode and recovering from a failed capture
 * both reset it and discard port input first.
 */
#include "scope_link.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <thread>

#include "errors.hpp"

namespace zelvik3::pc {

using protocol::Command;
using protocol::Frame;

namespace {

// Two upper-case digits with leading zero, so 7 gives "0x07". That is four characters and the
// terminator, well within the buffer.
std::string hex(std::uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

std::string guard_text() {
  return hex(protocol::kGuardBytes[0]) + " " + hex(protocol::kGuardBytes[1]);
}

}  // namespace

// The texts are string literals, so the pointer stays valid and callers may build messages from
// it.
const char* command_name(Command c) {
  switch (c) {
    case Command::coupling:
      return "coupling";
    case Command::sync:
      return "trigger synchronisation";
    case Command::trigger_mode:
      return "trigger mode";
    case Command::vdiv:
      return "V/div";
    case Command::time_base:
      return "time base";
    case Command::data_request:
      return "data request";
    case Command::stop:
      return "stop";
    case Command::host_mode:
      return "PC mode request";
    case Command::exit_host_mode:
      return "leave PC mode";
  }
  // Reached only by a value outside the enumeration, for example one cast from a raw number.
  return "unknown";
}

ScopeLink::ScopeLink(SerialPort& port, std::chrono::milliseconds reply_timeout)
    : port_(port), reply_timeout_(reply_timeout) {
  // Bytes that arrived before this link existed could otherwise be taken for the answer to its
  // first command.
  port_.discard_input();
}

std::string ScopeLink::timeout_text() const {
  return std::to_string(reply_timeout_.count()) + " ms";
}

// Only writes; the caller must collect the answer before sending the next command, or await_reply
// will meet a frame with the wrong code and throw.
void ScopeLink::send(Command c, std::span<const std::uint8_t> data) {
  port_.write_all(protocol::encode_frame(c, data));
}

// Returns either the command's own reply or an error reply, leaving it to the caller to tell them
// apart. The deadline is set once, so a trickle of bytes cannot extend it.
Frame ScopeLink::await_reply(Command c) {
  const auto deadline = Clock::now() + reply_timeout_;
  std::size_t damaged = 0;
  bool partial = false;
  std::array<std::uint8_t, 512> buf{};
  auto scan = [&]() -> std::optional<Frame> {
    // One read may complete several frames. Damaged ones are counted and passed over, so a good
    // reply behind them still succeeds.
    while (auto ev = decoder_.next()) {
      if (std::holds_alternative<protocol::Damaged>(*ev)) {
        ++damaged;
        continue;
      }
      Frame f = std::get<Frame>(std::move(*ev));
      // For a data request (0x30) this accepts 0x70 or the error code 0x7F; another intact frame
      // means the two ends are out of step.
      if (f.code == protocol::reply_code(c) || f.code == protocol::kErrorReply) return f;
      throw PcError(ExitStatus::bad_reply, "bad reply: a frame with code " + hex(f.code) +
                                               " came while waiting for the answer to " +
                                               command_name(c));
    }
    return std::nullopt;
  };
  for (;;) {
    // Scanned before reading, because the decoder may already hold a whole frame from an earlier
    // read.
    if (auto f = scan()) return *f;
    std::size_t n = port_.read_some(buf, deadline);
    if (n > 0) {
      decoder_.push(std::span(buf.data(), n));
      continue;
    }
    // Time is up. A length byte taken from junk may still hold back a good
    // frame behind it: give up on partial frames one start byte at a time.
    while (decoder_.pending() > 0) {
      partial = true;
      decoder_.abandon_partial();
      if (auto f = scan()) return *f;
    }
    // Tested before the partial case: a failed CRC says more about the line than leftover bytes
    // do, and only when neither occurred is the outcome reported as silence.
    if (damaged > 0) {
      throw PcError(ExitStatus::bad_reply, std::string("bad reply: the answer to ") +
                                               command_name(c) +
                                               " failed its CRC check (damaged on the line?)");
    }
    if (partial) {
      throw PcError(ExitStatus::bad_reply, std::string("bad reply: the answer to ") +
                                               command_name(c) + " was incomplete after " +
                                               timeout_text());
    }
    if (c == Command::host_mode) {
      throw PcError(ExitStatus::timeout,
                    "time-out: no answer to the PC mode request within " + timeout_text() +
                        " (is the scope switched on and connected to " + port_.path() +
                        ", and does its firmware use the guard bytes " + guard_text() + "?)");
    }
    throw PcError(ExitStatus::timeout, std::string("time-out: no answer to the ") +
                                           command_name(c) + " command within " + timeout_text() +
                                           " (is the scope in PC mode? run `connect` first)");
  }
}

// Does not return: each path ends in a throw. The length check comes first because data[0] is read
// below.
void ScopeLink::throw_error_reply(Command c, const Frame& reply) {
  if (reply.data.size() != 1) {
    throw PcError(ExitStatus::bad_reply, "bad reply: an error reply with " +
                                             std::to_string(reply.data.size()) +
                                             " data bytes instead of 1");
  }
  const std::string what = command_name(c);
  switch (static_cast<protocol::ErrorCode>(reply.data[0])) {
    case protocol::ErrorCode::damaged_frame:
      throw PcError(ExitStatus::refused,
                    "the scope received the " + what + " frame damaged (error 1); try again");
    case protocol::ErrorCode::refused:
      throw PcError(ExitStatus::refused, "the scope refused the " + what +
                                             " command: unknown command or a value out of "
                                             "range (error 2)");
    case protocol::ErrorCode::busy:
      throw PcError(ExitStatus::refused,
                    "the scope is busy with a data request (error 3); "
                    "run `stop` to end it");
  }
  // A code such as 9 matches no case and falls out of the switch to here.
  throw PcError(ExitStatus::bad_reply,
                "bad reply: unknown error code " + std::to_string(reply.data[0]) + " for " + what);
}

// The error test must come first, since an error reply carries an error code instead of an echo
// and would otherwise be reported as a mismatch.
void ScopeLink::check_accepted(Command c, std::span<const std::uint8_t> sent, const Frame& reply) {
  if (reply.code == protocol::kErrorReply) throw_error_reply(c, reply);
  if (!std::ranges::equal(reply.data, sent)) {
    throw PcError(ExitStatus::bad_reply, std::string("bad reply: the scope's echo of the ") +
                                             command_name(c) +
                                             " command differs from what was sent");
  }
}

void ScopeLink::command(Command c, std::span<const std::uint8_t> data) {
  send(c, data);
  check_accepted(c, data, await_reply(c));
}

// Uses send and await_reply directly rather than command(), because two kinds of error reply count
// as success here.
ScopeLink::Entered ScopeLink::enter_host_mode() {
  // A frame cut short (a program stopped mid-frame, a cable plugged in)
  // leaves the scope's receiver counting toward a length byte taken from
  // junk, and it would swallow the request. The scope ends a frame whose next
  // byte is late, so a quiet line ends it: a pause, not a burst of filler
  // that a scope still starting up could not take in. Whatever the scope was
  // still sending is dropped here.
  std::this_thread::sleep_for(kQuietPause);
  port_.discard_input();
  // Drops half-read bytes and also any data frame still expected from an earlier capture.
  decoder_ = {};
  send(Command::host_mode, protocol::kGuardBytes);
  Frame reply = await_reply(Command::host_mode);
  if (reply.code == protocol::kErrorReply && reply.data.size() == 1) {
    // A refusal is read as the scope being in PC mode already.
    if (reply.data[0] == static_cast<std::uint8_t>(protocol::ErrorCode::refused)) {
      return Entered::already;
    }
    // Busy also shows that PC mode is on; the running data request is stopped so that the next
    // command is not turned away.
    if (reply.data[0] == static_cast<std::uint8_t>(protocol::ErrorCode::busy)) {
      const std::uint8_t zero[1] = {0};
      command(Command::stop, zero);
      return Entered::already;
    }
  }
  check_accepted(Command::host_mode, protocol::kGuardBytes, reply);
  return Entered::now;
}

void ScopeLink::leave_host_mode() {
  const std::uint8_t zero[1] = {0};
  // While a data request runs the scope accepts nothing but stop, so this has to precede the exit
  // command.
  command(Command::stop, zero);
  send(Command::exit_host_mode, protocol::kGuardBytes);
  // The scope says nothing when it leaves; a refusal comes at once.
  const auto deadline = Clock::now() + std::min(reply_timeout_, std::chrono::milliseconds(300));
  std::array<std::uint8_t, 64> buf{};
  for (;;) {
    while (auto ev = decoder_.next()) {
      const Frame* f = std::get_if<Frame>(&*ev);
      if (f && f->code == protocol::kErrorReply) {
        if (f->data.size() == 1 &&
            f->data[0] == static_cast<std::uint8_t>(protocol::ErrorCode::refused)) {
          throw PcError(ExitStatus::refused,
                        "the scope refused to leave PC mode (error 2): its guard bytes differ "
                        "from this program's (" +
                            guard_text() + ")");
        }
        throw_error_reply(Command::exit_host_mode, *f);
      }
    }
    std::size_t n = port_.read_some(buf, deadline);
    if (n == 0) return;
    decoder_.push(std::span(buf.data(), n));
  }
}

// Reports the outcome through the note instead of throwing PcError, so the caller can still raise
// the failure that led here.
void ScopeLink::stop_after_failure(std::string& note) {
  // An unfinished data frame left in the decoder would swallow the echo of the stop command as
  // sample bytes.
  decoder_ = protocol::FrameDecoder{};
  port_.discard_input();
  try {
    const std::uint8_t zero[1] = {0};
    command(Command::stop, zero);
    note = "; the request was stopped";
  } catch (const PcError& e) {
    note = "; stopping the request failed too: " + std::string(e.what());
  }
}

std::vector<std::uint8_t> ScopeLink::capture(std::uint8_t channel, std::uint32_t samples,
                                             std::chrono::milliseconds trigger_timeout,
                                             const Progress& progress) {
  const auto request = protocol::encode_data_request(samples, channel);
  try {
    command(Command::data_request, request);
  } catch (const PcError& e) {
    // An error reply means this request was not taken, so there is nothing to stop.
    if (e.status() == ExitStatus::refused) throw;
    // The scope may have taken the request with its echo lost on the way.
    std::string note;
    stop_after_failure(note);
    throw PcError(e.status(), e.what() + note);
  }

  // Must follow the echo: both have code 0x70 and length 4, and set earlier this would make the
  // decoder read the echo as the start of the data frame.
  decoder_.expect_data_frame(samples);
  // Header, samples and CRC: 4096 samples make 4104 bytes.
  const std::size_t total = 7 + std::size_t{samples} + 1;
  std::vector<std::uint8_t> buf(4096);
  // Covers the wait for the trigger; it is replaced as soon as bytes of the frame arrive.
  auto deadline = Clock::now() + trigger_timeout;
  std::size_t seen = 0;
  // A peer that sends a byte now and then, each within the stall time-out,
  // must not hold a capture for the frame's length at its pace: once the
  // frame starts, the whole of it has ten times its line time, and one
  // reply time-out more.
  const auto frame_time = std::chrono::duration<double>(static_cast<double>(total) /
                                                        kLineBytesPerSecond);
  const auto frame_allowance =
      std::chrono::duration_cast<Clock::duration>(frame_time * kFrameTimeMargin) + reply_timeout_;
  std::optional<Clock::time_point> frame_deadline;
  for (;;) {
    // Runs before the first read, as the start of the data frame may have come in together with
    // the echo.
    while (auto ev = decoder_.next()) {
      if (const auto* d = std::get_if<protocol::Damaged>(&*ev)) {
        if (d->data_frame) {
          throw PcError(ExitStatus::bad_reply,
                        "bad reply: the data frame failed its CRC check (damaged on the line?)");
        }
        continue;
      }
      Frame f = std::get<Frame>(std::move(*ev));
      if (!f.data_frame) {
        throw PcError(ExitStatus::bad_reply, "bad reply: a frame with code " + hex(f.code) +
                                                 " came instead of the data frame");
      }
      // The four header bytes must match the request, which ties the samples to the channel and
      // count asked for.
      if (!std::ranges::equal(f.data, request)) {
        throw PcError(ExitStatus::bad_reply,
                      "bad reply: the data frame's header does not repeat the request");
      }
      // A finished frame no longer counts as pending, so the full total is reported here.
      if (progress) progress(total, total);
      // A member is not moved implicitly on return; without the move the samples would be copied.
      return std::move(f.samples);
    }
    // Only growth renews the deadline, so skipped junk bytes do not prolong the wait.
    if (decoder_.pending() > seen) {
      // Once the frame flows, a stall counts, and the frame's own deadline.
      seen = decoder_.pending();
      if (!frame_deadline) frame_deadline = Clock::now() + frame_allowance;
      // With a reply time-out of 1000 ms and 400 ms left for the frame, the next read waits at
      // most 400 ms.
      deadline = std::min(Clock::now() + reply_timeout_, *frame_deadline);
      if (progress) progress(seen, total);
    }
    std::size_t n = port_.read_some(buf, deadline);
    if (n > 0) {
      decoder_.push(std::span(buf.data(), n));
      continue;
    }
    std::string note;
    stop_after_failure(note);
    if (frame_deadline && Clock::now() >= *frame_deadline) {
      char b[160];
      std::snprintf(b, sizeof b,
                    "time-out: the data frame was too slow: %zu of %zu bytes in %.1f s (it takes "
                    "%.2f s at 921600 baud)",
                    seen, total, std::chrono::duration<double>(frame_allowance).count(),
                    frame_time.count());
      throw PcError(ExitStatus::timeout, b + note);
    }
    // No byte of a frame was ever pending, so it was the trigger wait that ran out.
    if (seen == 0) {
      throw PcError(ExitStatus::timeout,
                    "time-out: no data frame within " + std::to_string(trigger_timeout.count()) +
                        " ms after the request was accepted (no trigger? see --capture-timeout)" +
                        note);
    }
    throw PcError(ExitStatus::timeout, "time-out: the data frame stopped after " +
                                           std::to_string(seen) + " of " + std::to_string(total) +
                                           " bytes" + note);
  }
}

}  // namespace zelvik3::pc
