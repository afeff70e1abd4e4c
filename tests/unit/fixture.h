// A fresh scope board with the firmware attached, clocks at 72 MHz.
#pragma once
#include <gtest/gtest.h>

#include "host_glue.h"
#include "platform/periph.h"
#include "scope_board.h"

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
