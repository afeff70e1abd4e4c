// The LCD and the CPLD brought up as at the end of the start-up, for the menu
// framework, the main menu and the cursors.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EPM570.h"
#include "User_Interface.h"
#include "gInterface_MENU.h"
#include "lcd_fixture.h"
#include "main.h"

class UiTest : public LcdTest {
 protected:
  static constexpr uint16_t kBack = kScreenBack;  // screen and trace-area background
  static constexpr uint16_t kGrid = 0x0000;

  void SetUp() override {
    LcdTest::SetUp();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM3 | RCC_APB1Periph_TIM4, ENABLE);
    EPM570_Signals_Init();
    ASSERT_EQ(EPM570_Registers_Init(), SUCCESS);
    ButtonsBits = KEY_NONE;
  }

  void DrawMainScreen() { Draw_Interface(); }

  // One key event as the main loop hands it over.
  void Press(uint8_t key) {
    ButtonsBits = key;
    pMNU();
    ButtonsBits = KEY_NONE;
  }

  const board::Framebuffer& fb() { return board_.lcd().framebuffer(); }
  uint16_t at(int x, int y) { return fb().at(x, y); }

  // A normal button shows its white edge at (Left - 1, Lower - 1); the
  // active one covers it with the bottom row of its body.
  bool LooksActive(const btnINFO& b) { return at(b.Left - 1, b.Lower - 1) == b.Active_Color; }
  bool LooksNormal(const btnINFO& b) { return at(b.Left - 1, b.Lower - 1) == 0xFFFF; }

  // The CPLD writes from here on, as "reg=value" (the trace of the board).
  void TraceCpld() {
    trace_path_ = std::filesystem::temp_directory_path() /
                  ("zelvik3_ui_" + std::to_string(::getpid()) + ".trace");
    ASSERT_TRUE(board_.trace().open(trace_path_.string()));
  }
  std::vector<std::string> CpldWrites() {
    board_.trace().flush();
    std::vector<std::string> out;
    std::ifstream in(trace_path_);
    std::string time, dev, op, reg, value;
    while (in >> time >> dev >> op) {
      if (dev == "cpld" && (op == "W" || op == "R")) {
        in >> reg >> value;
        if (op == "W") out.push_back(reg + "=" + value);
      } else {
        std::string rest;
        std::getline(in, rest);
      }
    }
    return out;
  }
  void TearDown() override {
    LcdTest::TearDown();
    if (!trace_path_.empty()) std::filesystem::remove(trace_path_);
  }

  std::filesystem::path trace_path_;
};
