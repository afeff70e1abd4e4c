/*
 * Checks the byte-level protocol without a port: the CRC, the frames built from it, the packing of
 * data requests, and the decoder that finds frames in a stream. CRC results are compared both with
 * fixed values and with the bitwise method of the scripted peer, so an error would have to be in
 * both to go unseen. The decoder tests push bytes and then call next() until it has no more
 * events. They cover split, damaged and cut frames, and the sample frame that has to be announced
 * beforehand.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "scripted_scope.hpp"

namespace zelvik3::pc::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Crc8, CheckValues) {
  EXPECT_EQ(crc8(ascii("abc")), 0xE8);
  EXPECT_EQ(crc8(Bytes{0x5B, 0x7F, 0x01, 0x02}), 0x3A);  // the scope's error reply 2
  EXPECT_EQ(crc8(Bytes{}), 0x00);
  // With no bytes the start value comes back unchanged, which is what allows a CRC to be computed
  // in pieces.
  EXPECT_EQ(crc8(Bytes{}, 0x5C), 0x5C);
}

// Running the CRC over a frame together with its CRC byte leaves zero, so a receiver need not
// separate the two. The second argument carries the result of the earlier part.
TEST(Crc8, IntactFrameChecksToZeroAndChains) {
  EXPECT_EQ(crc8(Bytes{0x5B, 0x7F, 0x01, 0x02, 0x3A}), 0x00);
  EXPECT_EQ(crc8(ascii("c"), crc8(ascii("ab"))), 0xE8);
}

TEST(Crc8, AgreesWithTheScopesShiftInMethod) {
  // The fixed seed makes a failing round repeatable. Lengths run from 0 to 39, so empty input is
  // compared as well.
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    Bytes b(rng() % 40);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(crc8(b), testing::shift_in_crc(b)) << "round " << round;
  }
}

TEST(EncodeFrame, LaysOutStartCodeLengthDataCrc) {
  EXPECT_EQ(encode_frame(kErrorReply, Bytes{0x02}), (Bytes{0x5B, 0x7F, 0x01, 0x02, 0x3A}));
  const Bytes stop = encode_frame(Command::stop, Bytes{0x00});
  ASSERT_EQ(stop.size(), 5u);
  EXPECT_EQ((Bytes{stop[0], stop[1], stop[2], stop[3]}), (Bytes{0x5B, 0x50, 0x01, 0x00}));
  EXPECT_EQ(crc8(stop), 0);
  // Start, code and length, two guard bytes, and the CRC make six.
  EXPECT_EQ(encode_frame(Command::host_mode, kGuardBytes).size(), 6u);
  // The length field is a single byte, so 255 data bytes is the limit and 256 must throw rather
  // than wrap to 0.
  EXPECT_THROW(encode_frame(0x10, Bytes(256)), std::length_error);
}

TEST(DataRequest, SizeFieldCarriesTheCountInItsUpper18Bits) {
  struct Case {
    std::uint32_t samples;
    std::array<std::uint8_t, 4> bytes;
  };
  // The three size bytes hold count x 64: 100 becomes 6400 = 0x001900, and 262143, the largest
  // 18-bit count, becomes 0xFFFFC0. The fourth byte is the channel.
  for (const Case& c :
       {Case{100, {0x00, 0x19, 0x00, 0x00}}, Case{1, {0x00, 0x00, 0x40, 0x00}},
        Case{388, {0x00, 0x61, 0x00, 0x01}}, Case{1024, {0x01, 0x00, 0x00, 0x00}},
        Case{65536, {0x40, 0x00, 0x00, 0x01}}, Case{262143, {0xFF, 0xFF, 0xC0, 0x00}}}) {
    EXPECT_EQ(encode_data_request(c.samples, c.bytes[3]), c.bytes) << c.samples;
    EXPECT_EQ(data_request_samples(c.bytes), c.samples);
  }
  // The low six bits of the third byte are not part of the count, so setting them must still give
  // 100.
  const std::array<std::uint8_t, 4> low_bits = {0x00, 0x19, 0x3F, 0x00};
  EXPECT_EQ(data_request_samples(low_bits), 100u);
  EXPECT_THROW(encode_data_request(0, 0), std::out_of_range);
  EXPECT_THROW(encode_data_request(262144, 0), std::out_of_range);
}

// Takes events until the decoder needs more bytes. An incomplete frame stays inside the decoder
// for the next push.
std::vector<Event> drain(FrameDecoder& d) {
  std::vector<Event> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

TEST(FrameDecoder, SkipsJunkAndAssemblesSplitFrames) {
  FrameDecoder d;
  // Three junk bytes, a whole error reply, and a second frame cut before its CRC. Only the first
  // frame may come out at this point.
  const Bytes stream = {0x00, 0xFF, 0x12, 0x5B, 0x7F, 0x01, 0x02, 0x3A, 0x5B, 0x90, 0x01, 0x00};
  std::vector<Event> events;
  for (std::uint8_t b : stream) {  // one byte at a time, as a slow line delivers them
    d.push(Bytes{b});
    for (auto& e : drain(d)) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 1u);
  const auto& f = std::get<Frame>(events[0]);
  EXPECT_EQ(f.code, 0x7F);
  EXPECT_EQ(f.data, Bytes{0x02});
  EXPECT_EQ(d.junk_bytes(), 3u);
  EXPECT_EQ(d.pending(), 4u);  // the second frame lacks its CRC
  d.push(Bytes{crc8(Bytes{0x5B, 0x90, 0x01, 0x00})});
  auto more = drain(d);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(std::get<Frame>(more[0]).code, 0x90);
}

TEST(FrameDecoder, DamagedCrcIsReportedAndTheNextFrameStillDecodes) {
  FrameDecoder d;
  // A bit flipped in the first frame's CRC; the good frame follows directly.
  d.push(Bytes{0x5B, 0x7F, 0x01, 0x02, 0x3B, 0x5B, 0x7F, 0x01, 0x03});
  d.push(Bytes{crc8(Bytes{0x5B, 0x7F, 0x01, 0x03})});
  auto events = drain(d);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<Damaged>(events[0]).code, 0x7F);
  EXPECT_EQ(std::get<Frame>(events[1]).data, Bytes{0x03});
}

TEST(FrameDecoder, StartByteInsideADamagedFrameIsTriedAgain) {
  FrameDecoder d;
  // A frame that lost its last two bytes runs into a good one, whose first
  // two bytes it takes as its own; the good frame is found again after the
  // CRC failure.
  Bytes stream = {0x5B, 0x20, 0x02, 0x0C, 0x5B, 0x7F, 0x01, 0x02, 0x3A};
  d.push(stream);
  auto events = drain(d);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Damaged>(events[0]));
  EXPECT_EQ(std::get<Frame>(events[1]).data, Bytes{0x02});
  EXPECT_EQ(d.pending(), 0u);
}

TEST(FrameDecoder, AbandoningAPartialFrameFreesTheFrameBehindIt) {
  FrameDecoder d;
  // Junk 0x5B 0xFF would ask for 255 data bytes that never come.
  d.push(Bytes{0x5B, 0xFF, 0x5B, 0x7F, 0x01, 0x02, 0x3A});
  EXPECT_TRUE(drain(d).empty());
  // The decoder can't tell a slow frame from one that will never finish, so the caller has to
  // decide. Without this call the whole frame behind the false start would stay hidden.
  d.abandon_partial();
  auto events = drain(d);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Frame>(events[0]).code, 0x7F);
}

TEST(FrameDecoder, DataFrameAfterTheRequestsEcho) {
  FrameDecoder d;
  const Bytes req = {0x00, 0x00, 0xC0, 0x01};  // three samples of channel B
  Bytes echo = {0x5B, 0x70, 0x04, 0x00, 0x00, 0xC0, 0x01};
  echo.push_back(crc8(echo));
  // The length byte is still 4 although three samples follow, so the header alone does not show
  // where this frame ends. The CRC covers the samples too.
  Bytes data = {0x5B, 0x70, 0x04, 0x00, 0x00, 0xC0, 0x01, 0xFF, 0x5B, 0x00};
  data.push_back(crc8(data));
  d.push(echo);
  auto first = drain(d);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(std::get<Frame>(first[0]).data_frame);
  EXPECT_EQ(std::get<Frame>(first[0]).data, req);

  // This comes after the echo has been taken out and before the data is pushed, because both
  // frames start with the same seven bytes. The sample 0x5B must be kept as data and not taken for
  // a new start.
  d.expect_data_frame(3);
  d.push(data);
  auto second = drain(d);
  ASSERT_EQ(second.size(), 1u);
  const auto& f = std::get<Frame>(second[0]);
  EXPECT_TRUE(f.data_frame);
  EXPECT_EQ(f.data, req);
  EXPECT_EQ(f.samples, (Bytes{0xFF, 0x5B, 0x00}));
}

TEST(FrameDecoder, DamagedDataFrameIsMarkedAsSuch) {
  FrameDecoder d;
  Bytes data = {0x5B, 0x70, 0x04, 0x00, 0x00, 0x80, 0x00, 0x10, 0x20};
  data.push_back(crc8(data));
  // Index 7 is the first sample after the seven header bytes. The CRC was computed before the
  // change, so it no longer fits.
  data[7] ^= 0x40;  // a sample byte hit on the line
  d.expect_data_frame(2);
  d.push(data);
  auto events = drain(d);
  // The decoder may look for a start among the damaged bytes again, so only the first event is
  // fixed.
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::get<Damaged>(events[0]).data_frame);
}

}  // namespace
}  // namespace zelvik3::pc::protocol
