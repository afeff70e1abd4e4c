// The next capture runs while the last one is drawn. Whatever the moment of a
// key, no picture may come from a capture started before the key's handler
// changed the acquisition, and nothing may be left capturing in hold. The
// whole firmware on the board, watched through the CPLD's event trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "EPM570.h"
#include "Processing_and_output.h"
#include "fixture.h"
#include "host_glue.h"
#include "board/keys.h"
#include "link_frame.h"
#include "main.h"
#include "board/scope_board.h"

namespace {

using board::Key;
constexpr uint8_t kNone = board::key_code(Key::None), kUp = board::key_code(Key::Up),
                  kDown = board::key_code(Key::Down), kRight = board::key_code(Key::Right),
                  kLeft = board::key_code(Key::Left);

// What a capture's samples depend on, the bits each capture sets and clears
// left out: decimation, trigger bytes, point count, configuration (less the
// read-out bit), the front-end lines (less the capture phase and the
// converter's enable) and both zero offsets.
struct Settings {
  std::array<uint8_t, 11> regs{};
  double zero_a = 0, zero_b = 0;
  bool operator==(const Settings&) const = default;
};

class CaptureAhead : public WholeFirmwareTest {
 protected:
  void SetUp() override {
    WholeFirmwareTest::SetUp();
    board_.front_a().set_signal(board::Wave::Sine, 1e3, 3.0, 0);
    board_.front_b().set_signal(board::Wave::Square, 2.5e3, 2.0, 0);
    board_.trace().watch([this](std::string_view device, std::string_view event) {
      if (device == "cpld") on_cpld(event);
    });
  }
  void TearDown() override {
    board_.trace().watch(nullptr);
    WholeFirmwareTest::TearDown();
  }

  Settings now() {
    board::Cpld& c = board_.cpld();
    Settings s;
    for (int r = 0; r < 8; ++r) s.regs[r] = c.reg(r);
    s.regs[8] = c.reg(8) & ~0x08u;
    s.regs[9] = c.reg(11) & ~0x03u;
    s.regs[10] = c.reg(12) & ~0x40u;
    s.zero_a = board_.front_a().offset_counts();
    s.zero_b = board_.front_b().offset_counts();
    return s;
  }

  // The front end from power-on, the rest from the main screen on: the
  // start-up's memory test draws nothing.
  void on_cpld(std::string_view event) {
    // The front end's lines go high just before the CPLD write that follows:
    // the time of that write is never earlier than the true moment.
    const bool on = front_end_on();
    const bool counting = board_.clock().now() >= kMainScreen;
    if (on && !front_end_was_on_) {
      front_end_on_at_ = board_.clock().now();
      pixels_at_on_ = board_.lcd().pixels();
      started_since_on_ = false;
    }
    if (!on && front_end_was_on_ && !started_since_on_ && counting) ++cancelled_while_settling_;
    front_end_was_on_ = on;
    if (!counting) {
      if (event.starts_with("start")) started_since_on_ = true;
      return;
    }
    if (event.starts_with("start")) {
      if (started_ && !read_since_start_) ++discarded_;
      started_ = true;
      read_since_start_ = false;
      at_start_ = now();
      pixels_at_start_ = board_.lcd().pixels();
      if (!on || board_.clock().now() - front_end_on_at_ < board::ms(1)) ++unsettled_;
      // A capture a key ended leaves the front end on for the next start.
      if (pixels_at_start_ > pixels_at_on_ && !started_since_on_) ++settled_while_drawing_;
      started_since_on_ = true;
    } else if (event.starts_with("R 15 ") && started_ && !read_since_start_) {
      read_since_start_ = true;
      ++read_outs_;
      if (board_.lcd().pixels() > pixels_at_start_) ++drawn_meanwhile_;
      if (!(now() == at_start_)) ++stale_;
    }
  }

  void press(uint8_t key, board::Time at) {
    board_.clock().schedule_at(at, [this, key] { board_.cpld().set_keys(key); });
    board_.clock().schedule_at(at + board::ms(150), [this] { board_.cpld().set_keys(kNone); });
  }

  // To the time-base button, down `index` rows, then forty keys between that
  // time base and the next, each a few milliseconds later in the pass than
  // the one before, and the firmware run through them. What the sweep reached
  // is counted from the first of them. Returns the keys not taken exactly
  // once: the next time base after a Down, back after an Up.
  // `first`: keys before, from the main screen's MENU button back to it.
  int toggle_time_base(int index, int decimation, int decimation_next,
                       const std::vector<uint8_t>& first = {}) {
    board::Time t = kMainScreen;
    for (uint8_t key : first) press(key, t += board::ms(300));
    for (int i = 0; i < 3; ++i) press(kRight, t += board::ms(300));
    for (int i = 0; i < index; ++i) press(kDown, t += board::ms(300));
    board_.clock().schedule_at(t + board::ms(200), [this] {
      read_outs_ = drawn_meanwhile_ = discarded_ = settled_while_drawing_ =
          cancelled_while_settling_ = 0;
    });
    int wrong_time_base = 0;
    for (int i = 0; i < 40; ++i) {
      press(i % 2 ? kUp : kDown, t += board::ms(300 + 7 * (i % 11)));
      board_.clock().schedule_at(t + board::ms(290), [=, this, &wrong_time_base] {
        const int d = board_.cpld().reg(0) | board_.cpld().reg(1) << 8;
        wrong_time_base += d != (i % 2 ? decimation : decimation_next);
      });
    }
    board_.clock().schedule_at(t + board::ms(500), [] { throw FirmwareRunEnd{}; });
    run_firmware();
    return wrong_time_base;
  }

  bool started_ = false, read_since_start_ = false, front_end_was_on_ = false,
       started_since_on_ = false;
  Settings at_start_;
  board::Time front_end_on_at_ = 0;
  uint64_t pixels_at_start_ = 0, pixels_at_on_ = 0;
  int read_outs_ = 0, drawn_meanwhile_ = 0, discarded_ = 0, stale_ = 0;
  // Starts less than 1 ms after the front end came on, starts whose front
  // end settled while the traces were drawn, and captures cancelled before
  // they started.
  int unsettled_ = 0, settled_while_drawing_ = 0, cancelled_while_settling_ = 0;
};

// Between two time bases forty times, each key a few milliseconds later in
// the pass than the one before. A short capture (up to 200 us/div) leaves its
// front end to settle while the first trace is drawn and starts after; a long
// one settles and starts at once. One pair crosses between the two.
struct TimeBasePair {
  const char* name;
  int index;  // the first time base's row; the second is the next
  int decimation, decimation_next;
  double settled_while_drawing_min, settled_while_drawing_max;  // share of read-outs
};

class CaptureAheadKeys : public CaptureAhead, public testing::WithParamInterface<TimeBasePair> {};

TEST_P(CaptureAheadKeys, NoPictureComesFromACaptureStartedBeforeAKeyChangedTheTimeBase) {
  const TimeBasePair& p = GetParam();
  EXPECT_EQ(toggle_time_base(p.index, p.decimation, p.decimation_next), 0);

  EXPECT_EQ(complaints_, "");
  EXPECT_EQ(stale_, 0) << "of " << read_outs_ << " read-outs";
  EXPECT_EQ(unsettled_, 0) << "of " << read_outs_ << " read-outs";
  // The sweep reached the moments that matter: captures that ran while the
  // traces were drawn, and keys that came during one and discarded it.
  EXPECT_GT(read_outs_, 500);
  EXPECT_GT(drawn_meanwhile_, read_outs_ * 9 / 10);
  EXPECT_GE(discarded_, 20);
  EXPECT_GE(settled_while_drawing_, read_outs_ * p.settled_while_drawing_min);
  EXPECT_LE(settled_while_drawing_, read_outs_ * p.settled_while_drawing_max);
}

INSTANTIATE_TEST_SUITE_P(, CaptureAheadKeys,
                         testing::Values(TimeBasePair{"short_2us_5us", 3, 7, 19, 0.9, 1.0},
                                         TimeBasePair{"across_200us_500us", 9, 799, 1999, 0.2, 0.8},
                                         TimeBasePair{"long_500us_1ms", 10, 1999, 3999, 0.0, 0.0}),
                         [](const testing::TestParamInfo<TimeBasePair>& info) {
                           return std::string(info.param.name);
                         });

// With channel B off nothing asks after a short capture during the drawing:
// it is still settling when the next key's handler runs, which cancels it
// before it starts, and no picture comes from the time base of before.
TEST_F(CaptureAhead, AKeyCancelsACaptureWhoseFrontEndIsStillSettling) {
  // MENU, left to B's coupling, AC down to OFF, and back right to MENU.
  EXPECT_EQ(toggle_time_base(3, 7, 19, {kLeft, kDown, kRight}), 0);  // 2us/Div and 5us/Div
  EXPECT_EQ(gChannel_B.EN, 0);
  EXPECT_EQ(complaints_, "");
  EXPECT_EQ(stale_, 0) << "of " << read_outs_ << " read-outs";
  EXPECT_EQ(unsettled_, 0) << "of " << read_outs_ << " read-outs";
  EXPECT_GT(read_outs_, 500);
  EXPECT_GE(cancelled_while_settling_, 20);
}

// NORM at time bases whose pre-trigger wait is long: each finished capture
// is drawn before anything waits for the next one (its front end's settling,
// its pre-trigger wait), and the next still waits its whole pre-trigger time
// between start and arm, on a settled front end.
struct NormTimeBase {
  const char* name;
  int index;  // rows down from 250ns/Div
  int run_ms;  // of the scope in NORM
};

class CaptureAheadNorm : public CaptureAhead, public testing::WithParamInterface<NormTimeBase> {};

TEST_P(CaptureAheadNorm, AFinishedCaptureIsDrawnBeforeTheNextOneWaits) {
  const NormTimeBase& p = GetParam();
  // Crosses the level at 50 V/div often, and no two traces alike.
  board_.front_a().set_signal(board::Wave::Noise, 200, 200.0, 0);
  board::Time done_at = 0, started_at = 0, worst_done_to_drawn = 0, shortest_pre_trigger = ~0ull;
  uint64_t pixels_at_done = 0;
  int drawn = 0, armed = 0;
  bool counting = false, waiting_for_pixel = false;
  board_.trace().watch([&](std::string_view device, std::string_view event) {
    if (device != "cpld") return;
    on_cpld(event);
    if (!counting) return;
    const board::Time now = board_.clock().now();
    if (event == "done") {
      done_at = now;
      pixels_at_done = board_.lcd().pixels();
      waiting_for_pixel = true;
    } else if (event.starts_with("start")) {
      started_at = now;
    } else if (event.starts_with("W 13 ") && (board_.cpld().reg(13) & 0x02) && started_at != 0) {
      shortest_pre_trigger = std::min(shortest_pre_trigger, now - started_at);
      started_at = 0;
      ++armed;
    }
  });
  // The first pixel of channel A's trace after the capture's end.
  board_.lcd().on_pixel([&](int, int, uint16_t c) {
    if (!waiting_for_pixel || board_.lcd().pixels() == pixels_at_done || c != INFO_A.Color) return;
    waiting_for_pixel = false;
    worst_done_to_drawn = std::max(worst_done_to_drawn, board_.clock().now() - done_at);
    ++drawn;
  });
  board::Time t = kMainScreen;
  for (int i = 0; i < 3; ++i) press(kRight, t += board::ms(300));
  for (int i = 0; i < p.index; ++i) press(kDown, t += board::ms(300));
  press(kRight, t += board::ms(300));
  press(board::key_code(Key::Ok), t += board::ms(300));  // NORM
  board_.clock().schedule_at(t += board::ms(600), [&] {
    counting = true;
    read_outs_ = 0;
  });
  board_.clock().schedule_at(t + board::ms(p.run_ms), [] { throw FirmwareRunEnd{}; });
  run_firmware();
  EXPECT_EQ(pnt_gOSC_MODE->oscSync, 1);
  EXPECT_EQ(complaints_, "");
  EXPECT_EQ(stale_, 0);
  EXPECT_EQ(unsettled_, 0);
  EXPECT_GE(drawn, 5);
  EXPECT_GE(armed, 5);
  // The read-out (some 0.85 ms) and the drawing up to the trace, with no
  // settling (1 ms) or pre-trigger wait (here 1.7 or 4.4 ms) between them.
  EXPECT_LT(worst_done_to_drawn, board::ms(1)) << "of " << drawn << " captures drawn";
  EXPECT_GE(shortest_pre_trigger, board::us(preTrigger_time));
  EXPECT_GE(preTrigger_time, 1000u) << "the time base's pre-trigger wait is long";
}

INSTANTIATE_TEST_SUITE_P(, CaptureAheadNorm,
                         testing::Values(NormTimeBase{"norm_2ms", 12, 800},
                                         NormTimeBase{"norm_5ms", 13, 1600}),
                         [](const testing::TestParamInfo<NormTimeBase>& info) {
                           return std::string(info.param.name);
                         });

// RUN/HOLD to hold, and a single shot: after either, no capture runs and the
// front end is off, as after any completed capture.
TEST_F(CaptureAhead, HoldAndTheEndOfASingleShotLeaveNothingCapturing) {
  board_.front_a().set_signal(board::Wave::Square, 1e3, 200.0, 0);  // crosses the level at 50 V/div
  board::Time t = kMainScreen;
  int starts_in_hold = -1;
  for (int i = 0; i < 7; ++i) press(kRight, t += board::ms(300));
  press(kDown, t += board::ms(300));  // hold
  board_.clock().schedule_at(t += board::ms(600), [&] {
    EXPECT_EQ(pnt_gOSC_MODE->Condition, 0);
    EXPECT_EQ(board_.cpld().reg(13) & 0x03, 0);
    EXPECT_FALSE(front_end_on());
    starts_in_hold = read_outs_ + discarded_;
  });
  board_.clock().schedule_at(t += board::ms(500),
                             [&] { EXPECT_EQ(read_outs_ + discarded_, starts_in_hold); });
  // Three left to the sync mode, down: SING, which runs the scope once.
  for (int i = 0; i < 3; ++i) press(kLeft, t += board::ms(300));
  press(kDown, t += board::ms(300));
  board_.clock().schedule_at(t += board::ms(800), [&] {
    EXPECT_EQ(pnt_gOSC_MODE->oscSync, 2);
    EXPECT_EQ(pnt_gOSC_MODE->Condition, 0);
    EXPECT_EQ(board_.cpld().reg(13) & 0x03, 0);
    EXPECT_FALSE(front_end_on());
    throw FirmwareRunEnd{};
  });
  run_firmware();
  EXPECT_EQ(complaints_, "");
  EXPECT_EQ(stale_, 0);
}

// The PC takes the scope over at moments across the pass, asks for 256
// samples of A and hands it back: every answer comes from a capture of PC
// mode, and the scope runs on afterwards.
TEST_F(CaptureAhead, APcSessionAtAnyMomentReadsOnlyItsOwnCaptures) {
  constexpr int kSessions = 10;
  std::vector<uint8_t> sent;
  board_.usart1().set_transmit_handler([&](uint8_t b) { sent.push_back(b); });
  int taken_mid_capture = 0;
  for (int i = 0; i < kSessions; ++i) {
    const board::Time t = kMainScreen + board::ms(5000) * i + board::us(1300) * i;
    board_.clock().schedule_at(t, [this, &taken_mid_capture] {
      taken_mid_capture += started_ && !read_since_start_;
      board_.usart1().receive_from_host(link_mode_request());
    });
    board_.clock().schedule_at(t + board::ms(400), [this] {
      board_.usart1().receive_from_host(link_frame(0x30, {0x00, 0x01, 0x00, 0x00}));
    });
    board_.clock().schedule_at(t + board::ms(900),
                               [this] { board_.usart1().receive_from_host(link_exit_request()); });
  }
  int reads_at_end = 0;
  const board::Time end = kMainScreen + board::ms(5000) * kSessions;
  board_.clock().schedule_at(end, [&] { reads_at_end = read_outs_; });
  board_.clock().schedule_at(end + board::ms(300), [] { throw FirmwareRunEnd{}; });
  run_firmware();
  // Each session hears the request's echo and then its data frame, which
  // begin alike.
  int answers = 0;
  for (size_t i = 0; i + 2 < sent.size(); ++i)
    answers += sent[i] == 0x5B && sent[i + 1] == 0x70 && sent[i + 2] == 0x04;
  EXPECT_EQ(answers, 2 * kSessions);
  EXPECT_EQ(complaints_, "");
  EXPECT_EQ(stale_, 0) << "of " << read_outs_ << " read-outs";
  EXPECT_GT(read_outs_, reads_at_end);
  // The sweep reached both moments: the PC took over while a capture of the
  // scope's own was running, and while none was.
  EXPECT_GT(taken_mid_capture, 0);
  EXPECT_LT(taken_mid_capture, kSessions);
}

}  // namespace
