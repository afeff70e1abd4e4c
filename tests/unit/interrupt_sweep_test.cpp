// The whole firmware on the board, a 10 kHz sine on channel A, and the two
// interrupts that used to draw, at many moments of the main loop: the power
// key (each trial in a child forked from one booted scope, since it ends in
// power-off) and I2C bus errors injected while the LCD is selected. No
// device model may complain, the power-off must still save and switch off,
// and a bus error must be shown, answered with OK and left behind; neither
// may leave a capture running, the next one started ahead included. And the
// power key with the EEPROM gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "eeprom_WR_RD.h"
#include "fixture.h"
#include "host_glue.h"
#include "board/keys.h"
#include "prefs_record.h"
#include "link_frame.h"
#include "main.h"
#include "board/scope_board.h"
#include "stm32f10x_it.h"
#include "hw/cpld_map.h"

namespace {

constexpr uint8_t kOk = board::key_code(board::Key::Ok), kNone = board::key_code(board::Key::None);

class InterruptSweep : public WholeFirmwareTest {
 protected:
  void SetUp() override {
    WholeFirmwareTest::SetUp();
    board_.front_a().set_signal(board::Wave::Sine, 10e3, 4.0, 0);
  }
  // The LCD's chip select is low inside every transaction.
  bool lcd_selected() { return !board_.gpioc().level(0); }
  // Calls `fn` at the first bus access at or after every `period`, until it
  // returns false.
  void every(board::Time period, std::function<bool()> fn) {
    board_.clock().schedule_in(period, [this, period, fn] {
      if (fn()) every(period, fn);
    });
  }
  bool record_valid() {
    return support::record_copy_valid(board_.eeprom().contents(), support::kRecordCopies[0]);
  }

  // A capture started ahead whose front end is still settling: the front end
  // on, the capture neither started nor armed.
  bool capture_settling() { return front_end_on() && !capture_control(); }
  bool capture_running() { return front_end_on() || capture_control(); }
  // A capture started or armed.
  bool capture_control() {
    return (board_.cpld().reg(hw::cpld::kControl) & (hw::cpld::kCtlRun | hw::cpld::kCtlArm)) != 0;
  }

  // In a power-key trial, at the seventh tick: the LCD selected, a capture settling.
  bool mid_draw_ = false, settling_ = false;
};

// Child exit codes: switched off and saved, with what the seventh tick met
// (kMidDraw, kSettling added), or what went wrong.
constexpr int kOffSaved = 0, kMidDraw = 1, kSettling = 2, kComplaint = 10, kNotSaved = 11,
              kOtherEnd = 12, kStillOn = 13, kOffCapturing = 14;

TEST_F(InterruptSweep, ThePowerKeyAtMomentsAcrossTheMainLoopSavesAndSwitchesOff) {
  constexpr int kTrials = 32;
  // Steps a little longer than the key scan's 139 ms, so the seventh tick of
  // each trial is a new tick, at a new place in the main loop's pass.
  constexpr board::Time kStep = board::ms(151);
  int outcomes[15] = {};
  int trial = 0;
  std::function<void()> fork_trial = [&] {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      board_.set_complaint_handler([](const std::string& m) {
        std::fprintf(stderr, "complaint: %s\n", m.c_str());
        std::_Exit(kComplaint);
      });
      board_.set_end_handler([this](int status, const std::string& reason) {
        if (status != 0 || reason != "power off") std::_Exit(kOtherEnd);
        if (capture_running()) std::_Exit(kOffCapturing);
        std::_Exit(!record_valid()
                       ? kNotSaved
                       : kOffSaved | (mid_draw_ ? kMidDraw : 0) | (settling_ ? kSettling : 0));
      });
      // As if held for six ticks already: the next tick is the seventh.
      board_.power().set_key(true);
      ON_OFF_counter = 6;
      every(board::us(20), [this] {
        if (ON_OFF_counter <= 6) return true;
        mid_draw_ = lcd_selected();
        settling_ = capture_settling();
        board_.power().set_key(false);  // the request stands; off once saved
        return false;
      });
      board_.clock().schedule_in(board::ms(8000), [] { std::_Exit(kStillOn); });
      return;  // on into the firmware
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kStillOn;
    ++outcomes[code <= kOffCapturing ? code : kStillOn];
    if (++trial < kTrials)
      board_.clock().schedule_in(kStep, fork_trial);
    else
      throw FirmwareRunEnd{};
  };
  board_.clock().schedule_at(kMainScreen, fork_trial);
  run_firmware();
  EXPECT_EQ(trial, kTrials);
  int saved = 0, mid_draw = 0, settling = 0;
  for (int code = kOffSaved; code <= (kMidDraw | kSettling); ++code) {
    saved += outcomes[code];
    mid_draw += code & kMidDraw ? outcomes[code] : 0;
    settling += code & kSettling ? outcomes[code] : 0;
  }
  EXPECT_EQ(saved, kTrials) << outcomes[kComplaint] << " model complaints, " << outcomes[kNotSaved]
                            << " not saved, " << outcomes[kOtherEnd] << " other ends, "
                            << outcomes[kStillOn] << " still on, " << outcomes[kOffCapturing]
                            << " off with a capture running";
  // The sweep reached the moments that matter: the LCD in a transaction, and
  // a capture started ahead still settling.
  EXPECT_GE(mid_draw, 5);
  EXPECT_GE(settling, 5);
  EXPECT_EQ(complaints_, "");
}

TEST_F(InterruptSweep, BusErrorsInjectedMidDrawAreShownAnsweredAndLeftBehind) {
  constexpr int kErrors = 30;
  int injected = 0;
  uint64_t pixels_at_last = 0;
  int drawing_after = 0, settling = 0, capturing_during_message = 0;
  std::function<void()> arm;
  auto inject_mid_draw = [&] {
    every(board::us(20), [&] {
      if (!lcd_selected()) return true;
      board_.i2c1().inject_bus_error();
      ++injected;
      settling += capture_settling();
      // The message stays half a second before the prompt asks for OK; no
      // capture runs meanwhile.
      board_.clock().schedule_in(board::ms(300),
                                 [&] { capturing_during_message += capture_running(); });
      board_.clock().schedule_in(board::ms(600), [&] { board_.cpld().set_keys(kOk); });
      board_.clock().schedule_in(board::ms(605), [&] { board_.cpld().set_keys(kNone); });
      board_.clock().schedule_in(board::ms(650), [&] { pixels_at_last = board_.lcd().pixels(); });
      board_.clock().schedule_in(board::ms(750), [&] {
        drawing_after += board_.lcd().pixels() > pixels_at_last;
        if (injected < kErrors) {
          // A different place in the pass each time.
          board_.clock().schedule_in(board::ms(3 * injected), arm);
        } else {
          throw FirmwareRunEnd{};
        }
      });
      return false;
    });
  };
  arm = inject_mid_draw;
  err_I2C_flag = 0;
  board_.clock().schedule_at(kMainScreen, arm);
  run_firmware();
  EXPECT_EQ(injected, kErrors);
  EXPECT_EQ(complaints_, "");
  // Each one shown once (the message counts itself), and the main loop drew
  // again after each OK.
  EXPECT_EQ(err_I2C_flag, kErrors);
  EXPECT_EQ(drawing_after, kErrors);
  EXPECT_FALSE(board_.nvic().pending(I2C1_ER_IRQn));
  EXPECT_EQ(capturing_during_message, 0);
  // The sweep met captures started ahead still settling.
  EXPECT_GE(settling, 5) << "of " << kErrors;
}

// The save fails at once, is reported, and the supply still goes off: no OK
// to press, no minute of time-outs.
TEST_F(InterruptSweep, ThePowerKeySwitchesOffWithTheEepromGone) {
  board::Time released = 0;
  bool off = false;
  board_.set_end_handler([&](int status, const std::string& reason) {
    off = status == 0 && reason == "power off";
    throw FirmwareRunEnd{};
  });
  board_.clock().schedule_at(kMainScreen, [&] {
    board_.eeprom().set_present(false);
    board_.power().set_key(true);
    every(board::ms(10), [&] {
      if (ON_OFF_counter <= 6) return true;
      board_.power().set_key(false);
      released = board_.clock().now();
      return false;
    });
  });
  board_.clock().schedule_at(kMainScreen + board::ms(60000), [] { throw FirmwareRunEnd{}; });
  run_firmware();
  EXPECT_TRUE(off);
  ASSERT_GT(released, 0u);
  EXPECT_LT(board_.clock().now() - released, board::ms(2000));
  EXPECT_EQ(complaints_, "");
}

// In PC mode, with a data request waiting for a trigger that never comes:
// a bus error is shown at once (not when the host sends stop), answered
// with OK, and the PC-mode screen comes back as it was; the request is taken
// again, so the host's stop still ends it with its reply.
TEST_F(InterruptSweep, ABusErrorInPcModeIsShownAtOnceOverThePcModeScreen) {
  board_.front_b().set_signal(board::Wave::Dc, 0, 0, 0.0);
  std::vector<uint8_t> sent;
  board_.usart1().set_transmit_handler([&](uint8_t b) { sent.push_back(b); });
  board::Framebuffer pc_screen, during;
  const board::Time t = kMainScreen + board::ms(500);
  auto at = [&](board::Time when, std::function<void()> fn) {
    board_.clock().schedule_at(t + when, std::move(fn));
  };
  auto frame = [&](uint8_t code, const std::vector<uint8_t>& d) {
    return [this, code, d] { board_.usart1().receive_from_host(link_frame(code, d)); };
  };
  at(0, frame(hw::host::kHostMode, {hw::host::kGuard0, hw::host::kGuard1}));
  // Channel B, rising through a level its DC input never crosses.
  at(board::ms(300), frame(0x15, {0x01}));
  at(board::ms(330), frame(0x17, {0x00}));
  at(board::ms(360), frame(0x30, {0x00, 0x19, 0x00, 0x00}));
  at(board::ms(400), [&] {
    pc_screen = board_.lcd().framebuffer();
    sent.clear();
    board_.i2c1().inject_bus_error();
  });
  at(board::ms(450), [&] { during = board_.lcd().framebuffer(); });
  at(board::ms(1000), [&] { board_.cpld().set_keys(kOk); });
  at(board::ms(1005), [&] { board_.cpld().set_keys(kNone); });
  at(board::ms(1200), [&] {
    EXPECT_EQ(Busy, TRUE) << "the request was dropped";
    EXPECT_TRUE(board_.lcd().framebuffer() == pc_screen) << "the PC-mode screen not as it was";
    sent.clear();
  });
  at(board::ms(1210), frame(0x50, {0x00}));
  at(board::ms(1300), [] { throw FirmwareRunEnd{}; });
  run_firmware();
  EXPECT_EQ(complaints_, "");
  int red = 0;  // "I2C Bus ERROR" at (20, 180)
  for (int y = 180; y < 196; ++y)
    for (int x = 20; x < 150; ++x) red += during.at(x, y) == 0xF800;
  EXPECT_GT(red, 50) << "not shown within a pass";
  EXPECT_EQ(sent, link_frame(0x90, {0x00}));
}

}  // namespace
