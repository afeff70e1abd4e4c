// The host link at the bus: frames go into the USART1 model at 921600 baud,
// the firmware's receive interrupt and main-loop pass serve them, and the
// replies are the bytes that leave the transmitter.
#include <gtest/gtest.h>

#include <vector>

#include "Host.h"
#include "Trig_Menu.h"
#include "acquisition_fixture.h"
#include "golden.h"
#include "gInterface_MENU.h"
#include "hx8352.h"
#include "init.h"
#include "link_frame.h"
#include "png_writer.h"
#include "hw/cpld_map.h"

namespace {

using Bytes = std::vector<uint8_t>;
using board::Wave;

const Bytes kModeRequest{0x5B, 0x81, 0x02, 0x5A, 0xA5, 0x71};
const Bytes kModeReply{0x5B, 0xC1, 0x02, 0x5A, 0xA5, 0xEF};
const Bytes kStop{0x5B, 0x50, 0x01, 0x00, 0x33};
const Bytes kStopReply{0x5B, 0x90, 0x01, 0x00, 0xFF};
const Bytes kError1{0x5B, 0x7F, 0x01, 0x01, 0x30};
const Bytes kError2{0x5B, 0x7F, 0x01, 0x02, 0x3A};
const Bytes kError3{0x5B, 0x7F, 0x01, 0x03, 0xBF};

TEST(HostCrc, CheckValuesAndFrames) {
  struct Case {
    Bytes bytes;
    uint8_t crc;
  };
  const Case cases[] = {
      {{'a', 'b', 'c'}, 0xE8},
      {{0x5B, 0x7F, 0x01, 0x02}, 0x3A},
      {{0x5B, 0x50, 0x01, 0x00}, 0x33},
      {{0x5B, 0x90, 0x01, 0x00}, 0xFF},
      {{0x5B, 0x81, 0x02, 0x5A, 0xA5}, 0x71},
      {{0x5B, 0x7F, 0x01, 0x02, 0x3A}, 0x00},  // an intact frame with its CRC
  };
  for (const Case& c : cases) {
    Bytes b = c.bytes;
    EXPECT_EQ(CRC8(0, CRC8_Buff(0, b.data(), static_cast<uint16_t>(b.size()))), c.crc);
    EXPECT_EQ(link_ref_crc(c.bytes), c.crc);
  }
  uint8_t none = 0;
  EXPECT_EQ(CRC8_Buff(0x37, &none, 0), 0x37);
  // Over a received frame including its CRC: 0 when intact.
  Bytes stop = kStop;
  EXPECT_EQ(CRC8_Buff(0, stop.data(), 5), 0);
}

class HostLinkTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);  // the beeper
    USART_Config();
    zeroed_row(0, 6);
    zeroed_row(1, 6);
    INFO_A.Div = INFO_B.Div = 6;
    board_.usart1().take_transmitted();
  }

  // Main-loop passes for `t` of virtual time.
  void run_for(board::Time t) {
    const board::Time end = board_.clock().now() + t;
    while (board_.clock().now() < end) main_loop_pass();
  }
  // The bytes the scope sent in answer to `bytes`.
  // The reply goes out inside the pass that serves the frame; only its last
  // bytes are still on the line when the pass returns.
  Bytes exchange(const Bytes& bytes) {
    board_.usart1().receive_from_host(bytes);
    while (board_.usart1().host_bytes_pending() > 0 || SendHostData == ENABLE) main_loop_pass();
    run_for(board::us(100));
    return board_.usart1().take_transmitted();
  }
  void enter_pc_mode() { ASSERT_EQ(exchange(kModeRequest), kModeReply); }
  // Register writes the CPLD saw from now on.
  void forget_writes() { writes_.clear(); }
  void later(board::Time t, const Bytes& bytes) {
    board_.clock().schedule_in(t, [this, bytes] { board_.usart1().receive_from_host(bytes); });
  }
};

TEST_F(HostLinkTest, NormalModeAnswersOnlyTheModeRequest) {
  // Intact other frames, damaged frames and junk: no reply, nothing changed.
  EXPECT_EQ(exchange(kStop), Bytes{});
  EXPECT_EQ(exchange({0x5B, 0x50, 0x01, 0x00, 0x34}), Bytes{});
  EXPECT_EQ(exchange(link_frame(0x20, {0x00, 0x00})), Bytes{});
  EXPECT_EQ(exchange({0x5B, 0x81, 0x02, 0x5A, 0xA4, 0x71}), Bytes{});  // a guard byte damaged
  EXPECT_EQ(INFO_A.Div, 6);
  EXPECT_EQ(HostMode, DISABLE);
  EXPECT_EQ(exchange(kModeRequest), kModeReply);
  EXPECT_EQ(HostMode, ENABLE);
  // The key scan goes on for the power key alone.
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
}

// A frame cut short (a length byte that promises more than comes, a lone
// start byte, garbage with a start byte in it) is dropped at the gap after
// it, unanswered: the next whole frame is answered as if nothing came
// before, in PC mode and out of it (the exit after garbage: the scenario
// tests).
TEST_F(HostLinkTest, TheNextWholeFrameIsAnsweredAfterAnyCutFrame) {
  Bytes promising_more{0x5B, 0x30, 0xFF};
  for (int i = 0; i < 100; ++i) promising_more.push_back(static_cast<uint8_t>(i));
  const Bytes cut[] = {
      {0x5B},
      {0x5B, 0x20},
      {0x5B, 0x20, 0x08, 0x01, 0x02},
      promising_more,
      {0x13, 0x5B, 0xFF, 0x5B, 0x5B, 0x00},
      {0x5B, 0xFC, 0x02, 0x5A},  // an exit cut short
  };
  for (const Bytes& damaged : cut) {
    board_.usart1().receive_from_host(damaged);
    run_for(board::ms(3));  // the bytes on the line, then a gap
    EXPECT_EQ(board_.usart1().take_transmitted(), Bytes{});
    EXPECT_EQ(exchange(kModeRequest), kModeReply) << "after " << damaged.size() << " bytes";
    board_.usart1().receive_from_host(damaged);
    run_for(board::ms(3));  // the bytes on the line, then a gap
    EXPECT_EQ(board_.usart1().take_transmitted(), Bytes{});
    EXPECT_EQ(exchange(kStop), kStopReply) << "after " << damaged.size() << " bytes";
    HostMode = DISABLE;
  }
}

// A frame whose bytes come 100 us apart (under the time-out) is taken.
TEST_F(HostLinkTest, AFrameWithShortGapsIsTaken) {
  enter_pc_mode();
  for (size_t i = 0; i < kStop.size(); ++i) later(board::us(100) * i, Bytes{kStop[i]});
  run_for(board::ms(1));
  EXPECT_EQ(board_.usart1().take_transmitted(), kStopReply);
}

TEST_F(HostLinkTest, RepliesInPcMode) {
  enter_pc_mode();
  struct Case {
    const char* what;
    Bytes sent, reply;
  };
  const Case cases[] = {
      {"stop", kStop, kStopReply},
      {"unknown command", link_frame(0x42, {}), kError2},
      {"mode request again", kModeRequest, kError2},
      {"damaged CRC", {0x5B, 0x50, 0x01, 0x00, 0x34}, kError1},
      {"stop with d0 1", link_frame(0x50, {0x01}), kError2},
      {"junk before a frame", {0x00, 0x11, 0x5A, 0xFF, 0x5B, 0x50, 0x01, 0x00, 0x33}, kStopReply},
      {"exit with a wrong guard", link_frame(0xFC, {0x5A, 0xA4}), kError2},
      {"trigger mode 4", link_frame(0x17, {0x04}), kError2},
      {"sync 4", link_frame(0x15, {0x04}), kError2},
      {"time base 21", link_frame(0x25, {0x15}), kError2},
      {"coupling 4", link_frame(0x10, {0x00, 0x04}), kError2},
      // Fewer data bytes than the command reads: it would act on its CRC.
      {"V/div with one byte", link_frame(0x20, {0x05}), kError2},
      {"stop without data", link_frame(0x50, {}), kError2},
      // The echo must fit OUT_HostData's 30 bytes.
      {"stop with 30 data bytes", link_frame(0x50, Bytes(30, 0)), link_frame(0x90, Bytes(30, 0))},
      {"stop with 31 data bytes", link_frame(0x50, Bytes(31, 0)), kError2},
      {"stop with 255 data bytes", link_frame(0x50, Bytes(255, 0)), kError2},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.sent), c.reply) << c.what;
  EXPECT_EQ(HostMode, ENABLE);
}

TEST_F(HostLinkTest, VdivChangesOnlyTheChannelsBelowTwelve) {
  enter_pc_mode();
  forget_writes();
  EXPECT_EQ(exchange(link_frame(0x20, {12, 5})), link_frame(0x60, {12, 5}));
  EXPECT_EQ(INFO_A.Div, 6);
  EXPECT_EQ(INFO_B.Div, 5);
  // Row 5 is select code 4 with the relay line high; A keeps row 6's code 3.
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin1) & 0x3F, (4 << 3) | 3);
  EXPECT_TRUE(board_.gpioc().level(11));
  EXPECT_FALSE(board_.gpioc().level(10));

  forget_writes();
  EXPECT_EQ(exchange({0x5B, 0x20, 0x02, 0x0D, 0x00, 0x71}), kError2);
  EXPECT_EQ(INFO_A.Div, 6);
  EXPECT_EQ(INFO_B.Div, 5);
  EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(HostLinkTest, CouplingThreeKeepsAChannel) {
  enter_pc_mode();
  const uint8_t a_bit = board_.cpld().reg(hw::cpld::kExtPin0) & 0x04;
  gChannel_B.INDX = 1;
  Set_Input(1, 1);
  EXPECT_EQ(exchange({0x5B, 0x10, 0x02, 0x03, 0x02, link_ref_crc({0x5B, 0x10, 0x02, 0x03, 0x02})}),
            link_frame(0x50, {0x03, 0x02}));
  EXPECT_EQ(gChannel_A.INDX, 1);
  EXPECT_EQ(gChannel_B.INDX, 2);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin0) & 0x04, a_bit);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin0) & 0x08, 0x08);  // B on DC
}

TEST_F(HostLinkTest, TimeBaseSetsTheDecimation) {
  enter_pc_mode();
  EXPECT_EQ(exchange(link_frame(0x25, {11})), link_frame(0x65, {11}));
  EXPECT_EQ(pnt_gOSC_MODE->oscSweep, 3999u);
  EXPECT_EQ(Get_Decimation(), 3999u);
}

TEST_F(HostLinkTest, RefusedDataRequestLeavesNothingPending) {
  enter_pc_mode();
  const uint64_t captures = board_.cpld().captures_completed();
  EXPECT_EQ(exchange(link_frame(0x30, {0x00, 0x19, 0x00, 0x02})), kError2);
  EXPECT_EQ(exchange(link_frame(0x30, {0x00, 0x00, 0x3F, 0x00})), kError2);  // 0 samples
  EXPECT_EQ(Host_DataRequest, FALSE);
  EXPECT_EQ(Host_DataRequestSize, 0u);
  EXPECT_EQ(Busy, FALSE);
  EXPECT_EQ(board_.cpld().captures_completed(), captures);
}

// PC mode keeps the front end on after a data frame, so that the next request
// starts its capture at once, never less than 1 ms after the front end came
// on; any other command (the inputs, the time base) switches it off, and the
// next request settles it again in full.
TEST_F(HostLinkTest, FrontEndKeptOnBetweenDataRequests) {
  enter_pc_mode();
  const Bytes request = link_frame(0x30, {0x00, 0x19, 0x00, 0x00});  // 100 samples
  auto capture_started = [&] {
    for (const Write& w : writes_)
      if (w.text == "13=0x01") return w.at;
    return board::Time{0};
  };
  // Register 12 with bit 6 set before the capture started: the front end came on.
  auto front_end_on = [&] {
    for (const Write& w : writes_) {
      if (w.text == "13=0x01") break;
      if (w.text.rfind("12=", 0) == 0 && (std::stoul(w.text.substr(3), nullptr, 16) & 0x40u) != 0)
        return w.at;
    }
    return board::Time{0};
  };
  const struct {
    const char* what;
    Bytes between;  // a command before the request, or none
    bool kept_on;
  } cases[] = {
      {"request after request", {}, true},
      {"coupling", link_frame(0x10, {2, 2}), false},
      {"V/div", link_frame(0x20, {6, 6}), false},
      {"time base", link_frame(0x25, {0}), false},
  };
  exchange(request);  // the first settles in full
  for (const auto& c : cases) {
    run_for(board::ms(3));
    EXPECT_TRUE(board_.gpioa().level(11)) << c.what << ": on after the data frame";
    if (!c.between.empty()) {
      exchange(c.between);
      EXPECT_FALSE(board_.gpioa().level(11)) << c.what;
    }
    forget_writes();
    board_.usart1().receive_from_host(request);
    board::Time asked = 0;
    while (board_.usart1().host_bytes_pending() > 0 || SendHostData == ENABLE) {
      asked = board_.clock().now();
      main_loop_pass();
    }
    run_for(board::ms(2));
    const board::Time start = capture_started();
    ASSERT_NE(start, 0) << c.what;
    if (c.kept_on) {
      EXPECT_EQ(front_end_on(), 0) << c.what << ": no new settling";
      EXPECT_LT(start - asked, board::us(200)) << c.what;
    } else {
      ASSERT_NE(front_end_on(), 0) << c.what;
      EXPECT_GE(start - front_end_on(), board::ms(1)) << c.what;
    }
  }
}

// The largest requests are decoded only: their data frames would take seconds.
TEST_F(HostLinkTest, RequestsBoundedByTheSampleMemory) {
  struct Case {
    uint32_t decimation;
    uint8_t mode;
    Bytes size;
    bool accepted;
    uint32_t samples;
  };
  const Case cases[] = {
      {0, 0, {0xFF, 0xFF, 0xC0}, true, 262143}, {0, 0, {0x40, 0x00, 0x00}, true, 65536},
      {3, 2, {0xFF, 0xFF, 0xFF}, true, 262143},  // min/max reads every entry
      {3, 0, {0x80, 0x00, 0x00}, true, 131072},  // two entries a sample
      {3, 0, {0x80, 0x00, 0x40}, false, 0},
  };
  enter_pc_mode();
  for (const Case& c : cases) {
    pnt_gOSC_MODE->oscSweep = c.decimation;
    InterpolationMODE = c.mode;
    Busy = FALSE;
    Bytes d = c.size;
    d.push_back(0x01);
    const Bytes f = link_frame(0x30, d);
    // Decoded as the main loop would, without running the capture.
    for (size_t i = 1; i < f.size(); ++i) IN_HostData[i - 1] = f[i];
    HostRx_NumBytes = 5;
    SendHostData = ENABLE;
    Recive_Host_Data();
    board_.clock().advance(board::us(100));
    EXPECT_EQ(board_.usart1().take_transmitted(), c.accepted ? link_frame(0x70, d) : kError2)
        << c.samples;
    EXPECT_EQ(Host_DataRequestSize, c.samples);
    EXPECT_EQ(Host_DataRequest, c.accepted ? TRUE : FALSE);
    Host_DataRequest = FALSE;
  }
  EXPECT_EQ(pINFO, &INFO_B);
}

struct ReadOut {
  uint8_t channel;
  uint32_t decimation;
  uint8_t mode;
  uint32_t stride;  // memory entries per sample sent
};

void PrintTo(const ReadOut& r, std::ostream* os) {
  *os << "channel " << int{r.channel} << " decimation " << r.decimation << " mode " << int{r.mode};
}

class HostDataFrame : public HostLinkTest, public ::testing::WithParamInterface<ReadOut> {};

// 100 samples newest first, each the complement of the channel's raw byte.
TEST_P(HostDataFrame, SendsTheComplementedRawBytes) {
  const ReadOut r = GetParam();
  board_.front_a().set_signal(Wave::Sine, 40e3, 4.0, 0);
  board_.front_b().set_signal(Wave::Triangle, 25e3, 3.0, 0.5);
  pnt_gOSC_MODE->oscSweep = r.decimation;
  Set_Decimation(r.decimation);
  InterpolationMODE = r.mode;
  enter_pc_mode();
  const Bytes d{0x00, 0x19, 0x00, r.channel};
  const Bytes echo = link_frame(0x70, d);
  const Bytes out = exchange(link_frame(0x30, d));
  ASSERT_EQ(out.size(), echo.size() + 7 + 100 + 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + echo.size()), echo);
  const Bytes data(out.begin() + echo.size(), out.end());
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 7),
            (Bytes{0x5B, 0x70, 0x04, 0x00, 0x19, 0x00, r.channel}));
  EXPECT_EQ(link_ref_crc(data), 0);
  std::vector<int> sent, expected;
  for (uint32_t k = 0; k < 100; ++k) {
    const board::Cpld::Entry e = board_.cpld().entry(k * r.stride);
    sent.push_back(data[7 + k]);
    expected.push_back(255 - (r.channel == 0 ? e.a : e.b));
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(Busy, FALSE);
  EXPECT_EQ(Host_DataRequest, FALSE);
  // Back on for the power key.
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
}

INSTANTIATE_TEST_SUITE_P(Channels, HostDataFrame,
                         ::testing::Values(ReadOut{0, 0, 0, 1}, ReadOut{1, 0, 0, 1},
                                           ReadOut{0, 3, 0, 2}, ReadOut{1, 3, 0, 2},
                                           ReadOut{0, 3, 2, 1}, ReadOut{1, 3, 2, 1}));

TEST_F(HostLinkTest, BusyWhileTheCaptureWaitsAndStopEndsIt) {
  board_.front_b().set_signal(Wave::Dc, 0, 0, 0.0);
  enter_pc_mode();
  // Channel B, rising through a level the DC input never crosses.
  ASSERT_EQ(exchange(link_frame(0x15, {0x01})), link_frame(0x55, {0x01}));
  ASSERT_EQ(exchange(link_frame(0x17, {0x00})), link_frame(0x57, {0x00}));
  const Bytes d{0x00, 0x19, 0x00, 0x00};
  later(board::ms(3), link_frame(0x20, {12, 12}));
  later(board::ms(6), kStop);
  // A broken stop fails the test instead of hanging it.
  const auto guard = board_.clock().schedule_in(board::ms(200), [] { wrSRAM = 0; });
  const board::Time t0 = board_.clock().now();
  board_.usart1().receive_from_host(link_frame(0x30, d));
  // The pass that serves the request stays in its capture until the stop.
  while (board_.usart1().host_bytes_pending() > 0 || SendHostData == ENABLE) main_loop_pass();
  board_.clock().cancel(guard);
  EXPECT_LT(board_.clock().now() - t0, board::ms(10));
  run_for(board::ms(1));
  Bytes want = link_frame(0x70, d);
  want.insert(want.end(), kError3.begin(), kError3.end());
  want.insert(want.end(), kStopReply.begin(), kStopReply.end());
  EXPECT_EQ(board_.usart1().take_transmitted(), want);
  EXPECT_EQ(Busy, FALSE);
  EXPECT_EQ(Host_DataRequest, FALSE);
  EXPECT_EQ(wrSRAM, 0);
}

// A stand-alone capture waiting for a trigger that never comes gives way to a
// frame as it does to a key: the PC program's mode request is answered at once.
TEST_F(HostLinkTest, AModeRequestEndsAWaitForATrigger) {
  board_.front_a().set_signal(Wave::Dc, 0, 0, 0.0);
  board_.front_b().set_signal(Wave::Dc, 0, 0, 0.0);
  pnt_gOSC_MODE->oscSync = 1;
  EPM570_Sync(1);
  // Without the hand-over each pass would wait for ever: every 500 ms the
  // test ends the wait itself, as a key would, and gives up after two seconds.
  bool nudging = true;
  std::function<void()> nudge = [&] {
    if (!nudging) return;
    wrSRAM = 0;
    board_.clock().schedule_in(board::ms(500), nudge);
  };
  board_.clock().schedule_in(board::ms(500), nudge);
  const board::Time t0 = board_.clock().now();
  board_.clock().schedule_in(board::ms(20),
                             [this] { board_.usart1().receive_from_host(kModeRequest); });
  main_loop_pass();  // into the wait; the frame comes during it
  while ((board_.usart1().host_bytes_pending() > 0 || SendHostData == ENABLE) &&
         board_.clock().now() - t0 < board::ms(2000))
    main_loop_pass();
  nudging = false;
  // Answered within the pass the frame ended, before the test's first nudge.
  EXPECT_LT(board_.clock().now() - t0, board::ms(450));
  run_for(board::us(100));
  EXPECT_EQ(board_.usart1().take_transmitted(), kModeReply);
}

// The PC-mode screen, compared with tests/golden/ref/pc_mode_screen.png.
// Regenerate with scripts/update-golden.sh build/<folder> PcModeScreenGolden
TEST_F(HostLinkTest, PcModeScreenGolden) {
  LCD_FillScreen(0x1234);
  enter_pc_mode();
  const auto png = golden::output_path("pc_mode_screen");
  ASSERT_EQ(board::write_png(png.string(), board_.lcd().framebuffer()), "");
  EXPECT_TRUE(golden::matches(png, "pc_mode_screen"));
}

}  // namespace
