// zelvik3-pc states the link's protocol on its own (it must not link the
// firmware): its codes and frames held here to hw/host_frames.h, which the
// firmware answers by.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/host_frames.h"
#include "link_frame.h"
#include "protocol.hpp"

namespace {

namespace pc = zelvik3::pc::protocol;
using Bytes = std::vector<uint8_t>;

TEST(PcProtocolTest, CodesAreTheFirmwares) {
  EXPECT_EQ(pc::kStartByte, hw::host::kStart);
  EXPECT_EQ(pc::kReplyOffset, hw::host::kReplyOffset);
  EXPECT_EQ(pc::kErrorReply, hw::host::kErrorReply);
  EXPECT_EQ(pc::reply_code(pc::Command::data_request), hw::host::kDataFrame);
  EXPECT_EQ(pc::kGuardBytes[0], hw::host::kGuard0);
  EXPECT_EQ(pc::kGuardBytes[1], hw::host::kGuard1);
  EXPECT_EQ(pc::kMaxSamples, (1u << (24 - hw::host::kSizeShift)) - 1);
  const struct {
    pc::Command pc;
    hw::host::Command hw;
  } commands[] = {
      {pc::Command::coupling, hw::host::kCoupling},
      {pc::Command::sync, hw::host::kSync},
      {pc::Command::trigger_mode, hw::host::kTriggerMode},
      {pc::Command::vdiv, hw::host::kVdiv},
      {pc::Command::time_base, hw::host::kTimeBase},
      {pc::Command::data_request, hw::host::kDataRequest},
      {pc::Command::stop, hw::host::kStop},
      {pc::Command::host_mode, hw::host::kHostMode},
      {pc::Command::exit_host_mode, hw::host::kExitHostMode},
  };
  for (const auto& c : commands) EXPECT_EQ(static_cast<uint8_t>(c.pc), c.hw) << int{c.hw};
  EXPECT_EQ(static_cast<uint8_t>(pc::ErrorCode::damaged_frame), hw::host::kCrcFailed);
  EXPECT_EQ(static_cast<uint8_t>(pc::ErrorCode::refused), hw::host::kRefused);
  EXPECT_EQ(static_cast<uint8_t>(pc::ErrorCode::busy), hw::host::kBusy);
}

// The same frames on the line: the CRC and the layout as well as the codes.
TEST(PcProtocolTest, FramesAreTheTests) {
  EXPECT_EQ(pc::encode_frame(pc::Command::host_mode, pc::kGuardBytes), link_mode_request());
  EXPECT_EQ(pc::encode_frame(pc::Command::exit_host_mode, pc::kGuardBytes), link_exit_request());
  const Bytes data = {0x00, 0x19, 0x00, 0x01};
  EXPECT_EQ(pc::encode_frame(pc::Command::data_request, data),
            link_frame(hw::host::kDataRequest, data));
  for (const Bytes& f : {Bytes{'a', 'b', 'c'}, link_frame(0x7F, {0x02}), Bytes(255, 0xA7)})
    EXPECT_EQ(pc::crc8(f), link_ref_crc(f)) << f.size();
}

}  // namespace
