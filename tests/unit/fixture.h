// A fresh scope board with the firmware attached, clocks at 72 MHz.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_glue.h"
#include "platform/periph.h"
#include "board/scope_board.h"

// The firmware's globals at their power-on values, whatever ran before in
// this process.
class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { glue::reset_firmware_state(); }
};

class BoardTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    glue::attach(board_);
    SystemInit();
    RCC_APB2PeriphClockCmd(
        RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC | RCC_APB2Periph_AFIO,
        ENABLE);
  }
  void TearDown() override {
    EXPECT_TRUE(board_.complaints().empty()) << board_.complaints().front();
    glue::detach();
  }
  board::ScopeBoard board_;
};

// Runs `broken` (firmware code that breaks a device's rule) on a board of its
// own, set up like BoardTest's, and returns what the models complained, time
// stamps cut; the fixture's own board is attached again afterwards.
template <typename Fn>
std::vector<std::string> complaints_on_own_board(board::ScopeBoard& home, Fn broken) {
  board::ScopeBoard b;
  b.set_complaint_handler([](const std::string&) {});
  glue::attach(b);
  SystemInit();
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC |
                             RCC_APB2Periph_AFIO,
                         ENABLE);
  broken();
  glue::attach(home);
  std::vector<std::string> out;
  for (const std::string& c : b.complaints()) out.push_back(c.substr(c.find("us: ") + 4));
  return out;
}

int zelvik3_firmware_main();

// The whole firmware on a board of its own, powered on by a 300 ms press;
// the main screen is up by kMainScreen. A test ends the run by throwing
// FirmwareRunEnd from a scheduled event; the first model complaint is kept.
class WholeFirmwareTest : public FirmwareTest {
 protected:
  struct FirmwareRunEnd {};
  static constexpr board::Time kMainScreen = board::ms(6500);

  void SetUp() override {
    FirmwareTest::SetUp();
    board_.set_complaint_handler([this](const std::string& m) {
      if (complaints_.empty()) complaints_ = m;
    });
    board_.set_end_handler([](int status, const std::string& reason) {
      std::fprintf(stderr, "run ended (%d): %s\n", status, reason.c_str());
      std::_Exit(20);
    });
    glue::attach(board_);
    board_.power().set_key(true);
    board_.clock().schedule_at(board::ms(300), [this] { board_.power().set_key(false); });
  }
  void TearDown() override { glue::detach(); }

  void run_firmware() {
    try {
      zelvik3_firmware_main();
    } catch (const FirmwareRunEnd&) {
    }
  }

  // The lines a capture turns the analog front end on with.
  bool front_end_on() { return board_.gpioa().level(11) || board_.gpiob().level(0); }

  board::ScopeBoard board_;
  std::string complaints_;
};
