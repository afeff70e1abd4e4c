// The scope's serial protocol as the PC sees it: frames, CRC-8, command and
// reply codes, the data-request size field and the data frame. Kept apart from
// the firmware on purpose: this program states the protocol on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace zelvik3::pc::protocol {

inline constexpr std::uint8_t kStartByte = 0x5B;  // '['
inline constexpr std::uint8_t kReplyOffset = 0x40;
inline constexpr std::uint8_t kErrorReply = 0x7F;
inline constexpr std::size_t kMaxData = 255;

enum class Command : std::uint8_t {
  coupling = 0x10,
  sync = 0x15,
  trigger_mode = 0x17,
  vdiv = 0x20,
  time_base = 0x25,
  data_request = 0x30,
  stop = 0x50,
  host_mode = 0x81,
  exit_host_mode = 0xFC,
};

constexpr std::uint8_t reply_code(Command c) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) + kReplyOffset);
}

// Data byte of an error reply (code 0x7F).
enum class ErrorCode : std::uint8_t {
  damaged_frame = 1,  // the scope's CRC check failed
  refused = 2,        // unknown command or parameters out of range
  busy = 3,           // a data request is under way; only stop is accepted
};

// Sent after the mode-switch commands 0x81 and 0xFC; the firmware compares
// them byte for byte, so both ends must agree on the pair.
inline constexpr std::array<std::uint8_t, 2> kGuardBytes = {0x5A, 0xA5};

// "Keep the current value" markers of the two-channel commands.
inline constexpr std::uint8_t kCouplingKeep = 3;
inline constexpr std::uint8_t kVdivKeep = 12;

// The size field carries the sample count in its upper 18 bits.
inline constexpr std::uint32_t kMaxSamples = (1u << 18) - 1;

// A data frame on the line: start, code, length, d0..d3, the samples, CRC.
inline constexpr std::size_t data_frame_bytes(std::uint32_t samples) {
  return 7 + std::size_t{samples} + 1;
}

// CRC-8, polynomial 0x85, initial value `start`, MSB first, no reflection, no
// final XOR. A frame followed by its CRC byte checks to 0.
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t start = 0);

// Start byte, code, length, data, CRC. Data beyond 255 bytes is a caller bug.
std::vector<std::uint8_t> encode_frame(std::uint8_t code, std::span<const std::uint8_t> data);
inline std::vector<std::uint8_t> encode_frame(Command c, std::span<const std::uint8_t> data) {
  return encode_frame(static_cast<std::uint8_t>(c), data);
}

// d0..d3 of a data request; samples in 1..kMaxSamples, channel 0 (A) or 1 (B).
std::array<std::uint8_t, 4> encode_data_request(std::uint32_t samples, std::uint8_t channel);
std::uint32_t data_request_samples(std::span<const std::uint8_t, 4> d);

struct Frame {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;     // the N data bytes (the four header bytes of a data frame)
  std::vector<std::uint8_t> samples;  // only for a data frame: the S sample bytes as sent
  bool data_frame = false;
};

// A candidate frame that failed its CRC. Only its start byte is dropped; the
// decoder resynchronises on the next start byte after it.
struct Damaged {
  std::uint8_t code = 0;
  bool data_frame = false;
};

using Event = std::variant<Frame, Damaged>;

class FrameDecoder {
 public:
  // The next frame coded 0x70 with length 4 is taken as a data frame of
  // `samples` sample bytes (an accepted data request's echo has the same
  // header, so only the caller knows which one is due).
  void expect_data_frame(std::uint32_t samples);
  void push(std::span<const std::uint8_t> bytes);
  std::optional<Event> next();

  // Gives up on an incomplete frame (its length byte may have been junk) and
  // rescans the bytes after its start byte.
  void abandon_partial();

  // Bytes of a started but incomplete frame.
  std::size_t pending() const;
  // Bytes skipped while looking for a start byte, over the decoder's life.
  std::size_t junk_bytes() const { return junk_; }

 private:
  void compact();
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t junk_ = 0;
  std::optional<std::uint32_t> data_samples_;
};

}  // namespace zelvik3::pc::protocol
