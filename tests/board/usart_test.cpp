/*
 * Drives a board::Usart through register reads and writes on a simulated clock, then checks its
 * status flags, the bytes it sends and receives, and the trace text. The tests that move data set
 * BRR first and CR1 second, then step the clock by hand. The fixture's transmit handler logs each
 * sent byte with its time, so frame spacing can be compared exactly. At the end of every test the
 * board's complaint count must equal what that test declared.
 */
#include "board/usart.h"

#include <vector>

#include "clocked.h"
#include "hw/stm32f103_map.h"

namespace {

using board::Time;

constexpr uint32_t SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C, CR2 = 0x10, CR3 = 0x14,
                   GTPR = 0x18;
constexpr uint32_t RE = 1u << 2, TE = 1u << 3, RXNEIE = 1u << 5, UE = 1u << 13;
constexpr uint32_t ORE = 1u << 3, RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7;
// 72 MHz / 921600 baud, rounded: USARTDIV 4.875, BRR 78 (0x4E).
constexpr uint32_t kBrr921600 = 78;
// Ten bits of 78 PCLK2 cycles: 10.8333 us.
constexpr Time kScopeFrame = 19500;

class UsartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clock_72mhz(b_);
    // CRH holds four bits per pin from PA8 up, so the B in bits 4-7 is PA9 and the 4 in bits 8-11
    // is PA10.
    b_.gpioa().write(hw::gpio::CRH, 0x444444B4u,
                     4);  // PA9 alternate push-pull, PA10 floating input
    u_.set_transmit_handler([this](uint8_t byte) {
      sent_.push_back(byte);
      sent_at_.push_back(b_.clock().now());
    });
  }
  void TearDown() override { EXPECT_EQ(b_.complaints().size(), expected_complaints_); }
  uint32_t rd(uint32_t off) { return u_.read(off, 4); }
  void wr(uint32_t off, uint32_t v) { u_.write(off, v, 4); }
  // Jumps from event to event until the flag shows. There is no time limit, so the caller must
  // already have enabled whatever raises it. Every pass reads SR, which counts as the first half
  // of the sequences that clear TC and ORE.
  void run_until(uint32_t flag) {
    while (!(rd(SR) & flag)) b_.clock().advance_to(b_.clock().next_event());
  }
  // Declared first because trace_ and u_ are constructed from it and must be destroyed before it.
  board::Board b_;
  test::TraceFile trace_{b_};
  board::Usart u_{b_};
  std::vector<uint8_t> sent_;
  std::vector<Time> sent_at_;
  size_t expected_complaints_ = 0;
};

TEST_F(UsartTest, ResetValues) {
  EXPECT_EQ(rd(SR), 0x00C0u);  // TXE, TC
  for (uint32_t off : {DR, BRR, CR1, CR2, CR3, GTPR}) EXPECT_EQ(rd(off), 0u) << off;
}

TEST_F(UsartTest, TransmitterSendsAnIdleFrameThenBytesTenBitTimesApart) {
  wr(BRR, kBrr921600);
  const Time t0 = b_.clock().now();
  wr(CR1, UE | TE);
  run_until(TXE);  // the SR read that, with the DR write, clears TC
  wr(DR, 0x41);    // waits behind the idle frame
  EXPECT_EQ(rd(SR) & (TXE | TC), 0u);
  for (uint8_t byte : {0x42, 0x43}) {
    run_until(TXE);
    wr(DR, byte);
  }
  run_until(TC);
  ASSERT_EQ(sent_, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
  // The idle frame goes first and a byte is logged when its frame ends: 19500 + 19500 = 39000
  // units after CR1 was written.
  EXPECT_EQ(sent_at_[0] - t0, 2 * kScopeFrame);
  EXPECT_EQ(sent_at_[1] - sent_at_[0], kScopeFrame);
  EXPECT_EQ(sent_at_[2] - sent_at_[1], kScopeFrame);
  EXPECT_EQ(u_.take_transmitted(), sent_);
  EXPECT_NE(trace_.text().find("271.666 uart tx 0x41\n"), std::string::npos) << trace_.text();
}

// Nobody may take the bytes for hours (a PC-mode stream): the model keeps the
// newest of them, the handler still sees every one.
TEST_F(UsartTest, KeepsOnlyTheNewestTransmittedBytes) {
  u_.set_transmit_keep(4);
  wr(BRR, kBrr921600);
  wr(CR1, UE | TE);
  for (uint8_t byte = 1; byte <= 7; ++byte) {
    run_until(TXE);
    wr(DR, byte);
  }
  run_until(TC);
  EXPECT_EQ(sent_.size(), 7u);
  // Seven bytes with room for four: 1, 2 and 3 fall out and are counted as dropped.
  EXPECT_EQ(u_.take_transmitted(), (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(u_.transmitted_dropped(), 3u);
  EXPECT_TRUE(u_.take_transmitted().empty());
}

TEST_F(UsartTest, WritingWhileTheTransmitterIsFullLosesTheWaitingByte) {
  wr(BRR, kBrr921600);
  wr(CR1, UE | TE);
  run_until(TXE);
  wr(DR, 0x01);
  // The idle frame still occupies the line, so 0x01 is waiting in DR when 0x02 replaces it.
  wr(DR, 0x02);
  run_until(TC);
  EXPECT_EQ(sent_, std::vector<uint8_t>{0x02});
  expected_complaints_ = 1;
}

// The host sends at 921600 baud: a frame every 19531.25 units.
TEST_F(UsartTest, HostBytesArriveOneFrameApartAndRaiseTheReceiveInterrupt) {
  wr(BRR, kBrr921600);
  wr(CR1, UE | RE | RXNEIE);
  const Time t0 = b_.clock().now();
  const uint8_t frame[] = {0x5B, 0x50};
  u_.receive_from_host(frame);
  // Arrival times are rounded down: 19531.25 becomes 19531, and two frames, 39062.5, become 39062.
  b_.clock().advance_to(t0 + 19530);
  EXPECT_EQ(rd(SR) & RXNE, 0u);
  b_.clock().advance_to(t0 + 19531);
  EXPECT_EQ(rd(SR) & RXNE, RXNE);
  EXPECT_TRUE(b_.nvic().pending(board::Usart::kIrq));
  EXPECT_EQ(rd(DR), 0x5Bu);
  EXPECT_EQ(rd(SR) & RXNE, 0u);
  b_.clock().advance_to(t0 + 39062);
  EXPECT_EQ(rd(DR), 0x50u);
  EXPECT_EQ(u_.host_bytes_pending(), 0u);
}

TEST_F(UsartTest, ByteNotReadInTimeIsLostWithOverrun) {
  wr(BRR, kBrr921600);
  wr(CR1, UE | RE | RXNEIE);
  const uint8_t bytes[] = {0x5B, 0x50, 0x01};
  u_.receive_from_host(std::span(bytes, 2));
  // 25 us is 45000 units, past the second arrival at 39062, with DR still unread.
  b_.clock().advance(board::us(25));
  const uint32_t sr = rd(SR);
  EXPECT_EQ(sr & (ORE | RXNE), ORE | RXNE);
  EXPECT_EQ(u_.overruns(), 1u);
  EXPECT_EQ(rd(DR), 0x5Bu);  // the first byte stays; the SR read then DR read clear ORE
  EXPECT_EQ(rd(SR) & (ORE | RXNE), 0u);
  u_.receive_from_host(std::span(bytes + 2, 1));
  b_.clock().advance(board::us(11));
  EXPECT_EQ(rd(DR), 0x01u);
  const std::string t = trace_.text();
  EXPECT_NE(t.find(" uart rx 0x5b\n"), std::string::npos);
  EXPECT_NE(t.find(" uart overrun 0x50\n"), std::string::npos);
  EXPECT_NE(t.find(" uart rx 0x01\n"), std::string::npos);
}

TEST_F(UsartTest, BytesForADisabledReceiverAreDropped) {
  wr(BRR, kBrr921600);
  wr(CR1, UE | TE);
  const uint8_t byte = 0x7F;
  u_.receive_from_host(std::span(&byte, 1));
  // 20 us is 36000 units, longer than one host frame, so the byte has come and gone.
  b_.clock().advance(board::us(20));
  EXPECT_EQ(rd(SR) & RXNE, 0u);
  EXPECT_NE(trace_.text().find(" uart dropped 0x7f\n"), std::string::npos);
}

}  // namespace
