/*
 * Builds and parses the scope's serial frames. On the receiving side push appends bytes however
 * they were split, and next can be called until it returns nothing. next moves pos_ past junk,
 * damaged starts and finished frames, and the following push drops those bytes. expect_data_frame
 * has to come before its data frame is decoded, because the length byte does not count the
 * samples.
 */
#include "protocol.hpp"

#include <stdexcept>

namespace zelvik3::pc::protocol {

std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t start) {
  std::uint8_t crc = start;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x85)
                         : static_cast<std::uint8_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<std::uint8_t> encode_frame(std::uint8_t code, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxData) throw std::length_error("frame data longer than 255 bytes");
  std::vector<std::uint8_t> f;
  f.reserve(data.size() + 4);
  f.push_back(kStartByte);
  f.push_back(code);
  f.push_back(static_cast<std::uint8_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  // The CRC covers the start byte too, matching the check in next.
  f.push_back(crc8(f));
  return f;
}

std::array<std::uint8_t, 4> encode_data_request(std::uint32_t samples, std::uint8_t channel) {
  if (samples == 0 || samples > kMaxSamples) throw std::out_of_range("sample count out of range");
  // The count sits above six zero bits: 1000 becomes 0x00FA00, sent as 00 FA 00.
  std::uint32_t field = samples << 6;
  return {static_cast<std::uint8_t>(field >> 16), static_cast<std::uint8_t>(field >> 8),
          static_cast<std::uint8_t>(field), channel};
}

std::uint32_t data_request_samples(std::span<const std::uint8_t, 4> d) {
  return ((std::uint32_t{d[0]} << 16) | (std::uint32_t{d[1]} << 8) | d[2]) >> 6;
}

void FrameDecoder::expect_data_frame(std::uint32_t samples) { data_samples_ = samples; }

void FrameDecoder::push(std::span<const std::uint8_t> bytes) {
  compact();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

void FrameDecoder::compact() {
  if (pos_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
}

std::optional<Event> FrameDecoder::next() {
  while (pos_ < buf_.size() && buf_[pos_] != kStartByte) {
    ++pos_;
    ++junk_;
  }
  const std::size_t avail = buf_.size() - pos_;
  if (avail < 3) return std::nullopt;
  const std::uint8_t code = buf_[pos_ + 1];
  const std::uint8_t len = buf_[pos_ + 2];
  const bool data_frame = data_samples_ && code == reply_code(Command::data_request) && len == 4;
  const std::size_t total =
      data_frame ? data_frame_bytes(*data_samples_) : 3 + std::size_t{len} + 1;
  if (avail < total) return std::nullopt;

  const std::span<const std::uint8_t> whole(buf_.data() + pos_, total);
  // Running the CRC over the frame and its own CRC byte leaves 0 when both agree.
  if (crc8(whole) != 0) {
    ++pos_;  // resync: rescan from the byte after this start byte
    return Damaged{code, data_frame};
  }
  Frame f;
  f.code = code;
  f.data.assign(whole.begin() + 3, whole.begin() + 3 + len);
  if (data_frame) {
    f.samples.assign(whole.begin() + 7, whole.end() - 1);
    f.data_frame = true;
    // Cleared only after a good data frame, so the expectation outlasts a damaged one.
    data_samples_.reset();
  }
  pos_ += total;
  return f;
}

void FrameDecoder::abandon_partial() {
  // Stepping over the start byte is enough: the following next call looks for another one among
  // the bytes already held.
  if (pos_ < buf_.size() && buf_[pos_] == kStartByte) ++pos_;
}

std::size_t FrameDecoder::pending() const { return buf_.size() - pos_; }

}  // namespace zelvik3::pc::protocol
