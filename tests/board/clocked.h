// Model tests without firmware: a board with the clock tree the firmware's
// SystemInit sets up (72 MHz from the PLL, APB1 36 MHz) and every peripheral
// clock on, set through the RCC's registers directly so no time passes on
// the bus.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace test {

inline void clock_72mhz(board::Board& b) {
  b.flash().write(hw::flash::ACR, 0x12, 4);           // two wait states, prefetch
  b.rcc().write(hw::rcc::CR, 0x83u | (1u << 16), 4);  // HSEON
  b.clock().advance(board::Rcc::kHseStartup);
  b.rcc().write(hw::rcc::CFGR, (1u << 16) | (7u << 18) | (4u << 8), 4);  // PLL from HSE x9, APB1 /2
  b.rcc().write(hw::rcc::CR, 0x83u | (1u << 16) | (1u << 24), 4);        // PLLON
  b.clock().advance(board::Rcc::kPllLock);
  b.rcc().write(hw::rcc::CFGR, (1u << 16) | (7u << 18) | (4u << 8) | 2u, 4);  // SW = PLL
  b.rcc().write(hw::rcc::APB2ENR, 0x4A1Du, 4);      // AFIO, GPIOA-C, ADC1, TIM1, USART1
  b.rcc().write(hw::rcc::APB1ENR, 0x00200007u, 4);  // TIM2-4, I2C1
}

// The trace written to a temporary file, read back whole.
class TraceFile {
 public:
  explicit TraceFile(board::Board& b) : b_(b) {
    // The process id keeps parallel test processes apart: under the sanitizers
    // they see the same addresses.
    path_ = ::testing::TempDir() + "trace_" + std::to_string(::getpid()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt";
    EXPECT_TRUE(b.trace().open(path_));
  }
  ~TraceFile() { std::remove(path_.c_str()); }
  std::string text() {
    b_.trace().flush();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  board::Board& b_;
  std::string path_;
};

}  // namespace test
