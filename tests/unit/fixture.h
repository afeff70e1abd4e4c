// A fresh scope board with the firmware attached, clocks at 72 MHz.
#pragma once
#include <gtest/gtest.h>

#include "host_glue.h"
#include "platform/periph.h"
#include "scope_board.h"

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glue::attach(board_);
    SystemInit();
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC |
                               RCC_APB2Periph_AFIO,
                           ENABLE);
  }
  void TearDown() override {
    EXPECT_TRUE(board_.complaints().empty()) << board_.complaints().front();
    glue::detach();
  }
  board::ScopeBoard board_;
};
