/*
 * Drives the CPLD's register bus with the firmware's own driver on a simulated board and checks
 * edge order, data bytes, timing, shadow variables and the busy flag. Watchers set up after the
 * driver's initialisation append each edge of WR, RS and RD to one shared log, which the write and
 * read tests compare as a whole sequence. The last test instead plays faulty sequences on separate
 * boards and compares the model's complaint and the byte read.
 */
#include <functional>
#include <string>
#include <vector>

#include "EPM570.h"
#include "EPM570_Registers.h"
#include "fixture.h"
#include "main.h"
#include "systick.h"
#include "hw/cpld_map.h"

namespace {

// Records every change of the CPLD bus lines, and the byte on D0-D7 at each
// rising WR edge.
class Epm570BusTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    delay_init();
    EPM570_Signals_Init();
    auto watch = [this](board::GpioPort& port, int pin, const char* name) {
      port.on_change(pin, [this, name](bool high) {
        std::string e = std::string(name) + (high ? "+" : "-");
        if (high && std::string(name) == "WR") {
          char buf[8];
          // D0-D7 sit on PB8-PB15, so the shift drops the low pins: port levels 0x8503 log as
          // "WR+85".
          std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(board_.gpiob().levels() >> 8));
          e += buf;
        }
        // PB8 stands for all eight data lines. Its mode is sampled as RD rises, so a late
        // turnaround shows up as "(out!)".
        if (high && std::string(name) == "RD")
          e += board_.gpiob().mode(8) == board::PinMode::PullUp ? "(in)" : "(out!)";
        events_.push_back(e);
      });
    };
    watch(board_.gpiob(), 1, "WR");
    watch(board_.gpioc(), 6, "RS");
    watch(board_.gpioc(), 7, "RD");
  }
  // 0x10 is the offset of BSRR within a GPIO port. Both ports count, because WR is on port B while
  // RS and RD are on port C.
  uint64_t bsrr_stores() { return board_.gpiob().stores(0x10) + board_.gpioc().stores(0x10); }
  std::vector<std::string> events_;
};

TEST_F(Epm570BusTest, WriteIsAnAddressCycleThenADataPulse) {
  const uint64_t bsrr0 = bsrr_stores();
  EPM570_Write_Register(12, 0x85);
  // RS high marks the pulse that carries the register number, 12 or 0C. The pulse after RS falls
  // carries the value.
  EXPECT_EQ(events_, (std::vector<std::string>{"RS+", "WR+0C", "WR-", "RS-", "WR+85", "WR-"}));
  // Three resets of already-low lines, then one store per line change.
  EXPECT_EQ(bsrr_stores() - bsrr0, 3u + 6u);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin1), 0x85);
  // D0-D7 stay outputs, still driving the byte.
  EXPECT_EQ(board_.gpiob().mode(15), board::PinMode::OutPP);
  EXPECT_EQ(board_.gpiob().levels() >> 8, 0x85);
}

TEST_F(Epm570BusTest, ReadTurnsTheDataLinesAroundBeforeRaisingRd) {
  EPM570_Write_Register(5, 0x3C);
  // The log still holds the six edges of the preparing write.
  events_.clear();
  const board::Time t0 = board_.clock().now();
  EXPECT_EQ(EPM570_Read_Register(5), 0x3C);
  EXPECT_EQ(events_, (std::vector<std::string>{"RS+", "WR+05", "WR-", "RS-", "RD+(in)", "RD-"}));
  EXPECT_GE(board_.clock().now() - t0, board::us(100));
  EXPECT_EQ(EPM570_Read_Register(9), 0x1F);  // no key held
  EXPECT_EQ(EPM570_Register_Process, 0);
}

TEST_F(Epm570BusTest, OnlyTheFourBitwiseRegistersHaveShadows) {
  struct Case {
    uint8_t reg, value;
    volatile uint8_t* shadow;
  };
  // Register 13 gets the arm bit alone: no capture starts.
  const Case cases[] = {{8, 0x42, &EPM570_cnfPin_DATA},
                        {11, 0x15, &EPM570_extPin_0_DATA},
                        {12, 0x85, &EPM570_extPin_1_DATA},
                        {13, 0x02, &EPM570_Write_Control_DATA}};
  for (const Case& c : cases) {
    EPM570_Write_Register(c.reg, c.value);
    // The check relies on the cases standing in ascending register order: once 11 is written, the
    // shadows of 8 and 11 hold their values while those of 12 and 13 are still 0.
    for (const Case& other : cases) EXPECT_EQ(*other.shadow, other.reg <= c.reg ? other.value : 0) << int(c.reg);
  }
  EPM570_Write_Register(5, 0x77);
  for (const Case& c : cases) EXPECT_EQ(*c.shadow, c.value);
}

TEST_F(Epm570BusTest, PortPinsBelowTheBusKeepTheirLevels) {
  GPIO_InitTypeDef out = {GPIO_Pin_0, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOB, &out);
  // PB0 shares its port with the data byte. Held high while zeros go out on PB8-PB15, it would
  // expose a driver that stores the whole port.
  GPIOB->BSRR = GPIO_Pin_0;
  EPM570_Write_Register(12, 0x00);
  EXPECT_TRUE(board_.gpiob().level(0));
  (void)EPM570_Read_Register(0);
  EXPECT_TRUE(board_.gpiob().level(0));
}

TEST_F(Epm570BusTest, OtherPortModesAreIgnored) {
  // An unchanged access count shows that the call returned without touching a peripheral, which
  // comparing pin modes alone would not prove.
  const uint64_t before = board_.accesses();
  Set_EPM570_Port(GPIO_Mode_AIN);
  Set_EPM570_Port(GPIO_Mode_AF_PP);
  EXPECT_EQ(board_.accesses(), before);
}

TEST_F(Epm570BusTest, BusyFlagCoversTheWholeAccess) {
  std::vector<int> seen;
  // Sampled inside the edge callback, since the flag is back to 0 once the write returns. Two WR
  // pulses give four edges, hence four ones.
  board_.gpiob().on_change(1, [&](bool) { seen.push_back(Get_EPM570_Register_Operate_Status()); });
  EPM570_Write_Register(3, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Get_EPM570_Register_Operate_Status(), 0);
}

// Firmware that leaves out a step of the register bus, built from the
// driver's own pieces: the CPLD's complaint, and what such firmware reads.
TEST_F(Epm570BusTest, FirmwareThatSkipsAStepGetsTheCpldsComplaint) {
  uint8_t value = 0;
  // Each row runs on a fresh board that has only its clocks set up, so the driver's initialisation
  // has to be repeated here.
  const auto begin = [] {
    delay_init();
    EPM570_Signals_Init();
    ResetEPM570_cntrlSignals();
    Set_EPM570_Port(GPIO_Mode_Out_PP);
  };
  const auto strobe_wr = [] {
    GPIOB->BSRR = GPIO_Pin_1;
    // The upper half of BSRR resets pins, so the shifted mask takes WR low again.
    GPIOB->BSRR = GPIO_Pin_1 << 16;
  };
  const struct {
    const char* broken;
    std::function<void()> firmware;
    const char* complaint;  // the one complaint, or its start
  } rows[] = {
      {"read without the 100 us wait",
       [&] {
         begin();
         Write_Reg_Address(9);
         Set_EPM570_Port(GPIO_Mode_IPU);
         GPIOC->BSRR = GPIO_Pin_7;  // RD
         value = static_cast<uint8_t>(GPIOB->IDR >> 8);
         GPIOC->BSRR = GPIO_Pin_7 << 16;
       },
       "cpld: D0-D7 read 0."},  // some tens of ns after RD rose
      {"data cycle without its address cycle",
       [&] {
         begin();
         EPM570_Write_Register(5, 0x11);
         // Puts 0x22 on D0-D7 and writes PB0-PB7 back at their present levels, so that only the
         // data byte changes before the stray pulse.
         GPIOB->ODR = (GPIOB->IDR & 0x00FFu) | (0x22u << 8);
         strobe_wr();
         value = EPM570_Read_Register(5);
       },
       "cpld: data cycle without an address cycle before it (the register number is not kept "
       "between accesses)"},
      {"write's data phase with the lines let go",
       [&] {
         begin();
         Write_Reg_Address(5);
         Set_EPM570_Port(GPIO_Mode_IPU);
         strobe_wr();
         value = EPM570_Read_Register(5);
       },
       "cpld: data cycle while D0 (PB8) is not a push-pull output"},
      {"capture start without phase 01",
       [&] {
         begin();
         EPM570_Write_Register(13, 0x01);
         value = EPM570_Read_Register(0);
       },
       "cpld: capture started with register 11 bits 0-1 at 00 (phase 01 comes first)"},
  };
  // In the second row 0x11 is the value from the proper write, which shows that the stray 0x22 was
  // not stored.
  const uint8_t read_back[] = {0xE0, 0x11, 0x00, 0x00};  // ~0x1F: the keys not settled yet
  for (size_t k = 0; k < std::size(rows); ++k) {
    const auto said = complaints_on_own_board(board_, rows[k].firmware);
    // Has to stop the test on failure, because the next line indexes the first complaint.
    ASSERT_EQ(said.size(), 1u) << rows[k].broken;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The first row needs that, as its complaint goes on with a measured time.
    EXPECT_EQ(said[0].rfind(rows[k].complaint, 0), 0u) << said[0];
    EXPECT_EQ(value, read_back[k]) << rows[k].broken;
  }
}

}  // namespace
