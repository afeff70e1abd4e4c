// The board core the firmware runs on: GPIO wire levels per pin mode and
// driver, pin listeners, and the NVIC's choice and nesting of interrupts.
#include <string>
#include <vector>

#include "clocked.h"
#include "hw/stm32f103_map.h"

namespace {

using hw::gpio::CRL, hw::gpio::CRH, hw::gpio::IDR, hw::gpio::ODR, hw::gpio::BSRR;
// NVIC registers on the bus.
constexpr uint32_t ISER0 = hw::NVIC_BASE + hw::nvic::ISER, ISER1 = ISER0 + 4,
                   ISPR0 = hw::NVIC_BASE + hw::nvic::ISPR, ICPR0 = hw::NVIC_BASE + hw::nvic::ICPR,
                   IABR0 = hw::NVIC_BASE + hw::nvic::IABR, IPR0 = hw::NVIC_BASE + hw::nvic::IP;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clock_72mhz(b_); }
  board::Board b_;
};

// CNF/MODE nibble of one pin, every other pin left at its reset value (floating input).
void set_mode(board::GpioPort& p, int pin, uint32_t nibble) {
  const uint32_t shift = 4 * (pin % 8);
  p.write(pin < 8 ? CRL : CRH, (0x44444444u & ~(0xFu << shift)) | nibble << shift, 4);
}

struct WireCase {
  const char* what;
  uint32_t nibble;  // CNF:MODE
  int odr;
  int device;  // -1 released
  int level;
  bool contention;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.what; }

class GpioWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(GpioWire, LevelFollowsModeOdrAndDevice) {
  const WireCase& c = GetParam();
  for (const int pin : {5, 13}) {  // one pin in CRL, one in CRH
    board::Board b;
    test::clock_72mhz(b);
    test::clock_72mhz(b);
    board::GpioPort& p = b.gpiob();
    p.write(ODR, static_cast<uint32_t>(c.odr) << pin, 4);
    set_mode(p, pin, c.nibble);
    p.drive(pin, c.device, "the test rig");
    EXPECT_EQ((p.read(IDR, 4) >> pin) & 1u, static_cast<uint32_t>(c.level))
        << c.what << " PB" << pin;
    EXPECT_EQ(p.level(pin), c.level == 1) << c.what << " PB" << pin;
    EXPECT_EQ(p.read(IDR, 4) & ~(1u << pin), 0u) << "the other pins float low";
    ASSERT_EQ(b.complaints().size(), c.contention ? 1u : 0u) << c.what << " PB" << pin;
    if (c.contention)
      EXPECT_NE(b.complaints()[0].find("gpioB: pin " + std::to_string(pin) +
                                       " driven by the port and by the test rig"),
                std::string::npos)
          << b.complaints()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GpioWire,
    ::testing::Values(WireCase{"analog, released", 0x0, 0, -1, 0, false},
                      WireCase{"analog, driven high", 0x0, 0, 1, 1, false},
                      WireCase{"floating, released", 0x4, 1, -1, 0, false},
                      WireCase{"floating, driven high", 0x4, 0, 1, 1, false},
                      WireCase{"floating, driven low", 0x4, 1, 0, 0, false},
                      WireCase{"reserved input, driven high", 0xC, 0, 1, 1, false},
                      WireCase{"pull-up, released", 0x8, 1, -1, 1, false},
                      WireCase{"pull-down, released", 0x8, 0, -1, 0, false},
                      WireCase{"pull-up, driven low", 0x8, 1, 0, 0, false},
                      WireCase{"pull-down, driven high", 0x8, 0, 1, 1, false},
                      WireCase{"push-pull high, released", 0x3, 1, -1, 1, false},
                      WireCase{"push-pull low, released", 0x1, 0, -1, 0, false},
                      WireCase{"push-pull high, driven high", 0x2, 1, 1, 1, false},
                      WireCase{"push-pull high, driven low", 0x3, 1, 0, 1, true},
                      WireCase{"alternate push-pull low, driven high", 0xB, 0, 1, 0, true},
                      WireCase{"open-drain released", 0x7, 1, -1, 1, false},
                      WireCase{"open-drain released, driven low", 0x7, 1, 0, 0, false},
                      WireCase{"open-drain low, driven high", 0x7, 0, 1, 0, false},
                      WireCase{"alternate open-drain, driven low", 0xF, 1, 0, 0, false}));

TEST_F(CoreTest, ListenersHearOnlyChangesInPinOrderAndModesReadBack) {
  board::GpioPort& p = b_.gpioc();
  std::vector<std::string> heard;
  for (const int pin : {2, 9})
    p.on_change(pin,
                [&heard, pin](bool h) { heard.push_back(std::to_string(pin) + (h ? "+" : "-")); });
  p.write(CRL, 0x44444344u, 4);  // PC2 push-pull output
  p.write(CRH, 0x44444484u, 4);  // PC9 input with pull
  EXPECT_EQ(p.mode(2), board::PinMode::OutPP);
  EXPECT_EQ(p.mode(9), board::PinMode::PullDown);
  EXPECT_TRUE(heard.empty());
  p.write(BSRR, (1u << 9) | (1u << 2) | (1u << 3), 4);  // both rise together; PC3 has nobody
  EXPECT_EQ(p.mode(9), board::PinMode::PullUp);
  p.write(BSRR, 1u << 2, 4);  // already high: nothing to hear
  p.drive(9, 1, "the test rig");
  p.write(BSRR, 1u << (16 + 9), 4);  // the pull goes down, the device still holds it high
  p.drive(9, -1, "the test rig");
  p.write(BSRR, 1u << (16 + 2), 4);
  EXPECT_EQ(heard, (std::vector<std::string>{"2+", "9+", "9-", "2-"}));
  // A bit both set and reset in one BSRR store is set; the others reset.
  p.write(ODR, 0x0003u, 4);
  p.write(BSRR, 0x00FF0005u, 4);
  EXPECT_EQ(p.read(ODR, 4) & 0xFFu, 0x05u);
  EXPECT_TRUE(p.is_output(2));
  EXPECT_FALSE(p.is_output(9));
  EXPECT_TRUE(b_.complaints().empty());
}

TEST_F(CoreTest, NvicTakesTheMostUrgentLineAndNestsOnlyOnAHigherPriority) {
  std::vector<std::string> log;
  // Lines 6 and 37 at priority 2 (37 in the second enable register), 18 at 1, 25 at 3.
  b_.set_irq_handler([&](int irq) {
    log.push_back("enter " + std::to_string(irq));
    if (irq == 6) {
      b_.set_irq_level(25, true);  // lower priority: waits
      b_.set_irq_level(37, true);  // same priority: waits too, but goes before 25
      b_.set_irq_level(18, true);  // higher priority: taken at the next access
      b_.idle();
      EXPECT_EQ(b_.read(IABR0, 4), 1u << 6);
    }
    if (irq == 18) b_.set_irq_level(18, false);
    if (irq == 25) b_.set_irq_level(25, false);
    if (irq == 37) b_.set_irq_level(37, false);
    log.push_back("leave " + std::to_string(irq));
  });
  b_.write(IPR0 + 4, 0x20u << 16, 4);   // IPR6
  b_.write(IPR0 + 16, 0x10u << 16, 4);  // IPR18
  b_.write(IPR0 + 24, 0x30u << 8, 4);   // IPR25
  b_.write(IPR0 + 36, 0x20u << 8, 4);   // IPR37
  b_.write(ISER0, (1u << 6) | (1u << 18) | (1u << 25), 4);
  b_.write(ISER1, 1u << (37 - 32), 4);
  EXPECT_EQ(b_.read(ISER1, 4), 1u << 5);
  b_.write(ISPR0, 1u << 6, 4);  // pended by software, taken at the next access
  EXPECT_TRUE(log.empty());
  b_.idle();
  EXPECT_EQ(log, (std::vector<std::string>{"enter 6", "enter 18", "leave 18", "leave 6", "enter 37",
                                           "leave 37", "enter 25", "leave 25"}));
  EXPECT_EQ(b_.read(ISPR0, 4), 0u);
  EXPECT_TRUE(b_.complaints().empty());
}

// PRIGROUP splits the four priority bits: with 5 only the upper two pre-empt,
// so 12 waits behind a running 14 (same group) and goes before a pending 15,
// while 0 still breaks in; at reset all four bits pre-empt.
TEST_F(CoreTest, NvicPreemptsOnlyAcrossPriorityGroups) {
  struct Case {
    uint32_t prigroup;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {0, {"enter 28", "enter 31", "leave 31", "enter 37", "leave 37", "leave 28", "enter 32",
           "leave 32"}},
      {5, {"enter 28", "enter 37", "leave 37", "leave 28", "enter 31", "leave 31", "enter 32",
           "leave 32"}},
  };
  for (const Case& c : cases) {
    board::Board b;
    test::clock_72mhz(b);
    std::vector<std::string> log;
    b.set_irq_handler([&](int irq) {
      log.push_back("enter " + std::to_string(irq));
      if (irq == 28) {
        b.set_irq_level(32, true);  // 15
        b.set_irq_level(31, true);  // 12
        b.idle();
        b.set_irq_level(37, true);  // 0
        b.idle();
      }
      b.set_irq_level(irq, false);
      log.push_back("leave " + std::to_string(irq));
    });
    b.write(0xE000ED0Cu, 0x05FA0000u | c.prigroup << 8, 4);  // AIRCR
    b.write(IPR0 + 28, 0xE0u | 0xC0u << 24, 4);              // IPR28 14, IPR31 12
    b.write(IPR0 + 32, 0xF0u, 4);                             // IPR32 15
    b.write(IPR0 + 36, 0x00u, 4);                             // IPR37 0
    b.write(ISER0, (1u << 28) | (1u << 31), 4);
    b.write(ISER1, (1u << 0) | (1u << 5), 4);
    b.set_irq_level(28, true);
    b.idle();
    EXPECT_EQ(log, c.log) << "PRIGROUP " << c.prigroup;
    EXPECT_TRUE(b.complaints().empty());
  }
}

// BASEPRI holds every line whose pre-emption group is not above its own:
// under PRIGROUP 5, 0x40 (group 1) lets group 0 in (0x00 and 0x30 alike) and
// holds 0x40 and 0xE0 until it is lowered.
TEST_F(CoreTest, BasepriHoldsTheGroupsFromItsOwnOn) {
  std::vector<std::string> log;
  b_.set_irq_handler([&](int irq) {
    log.push_back(std::to_string(irq));
    b_.set_irq_level(irq, false);
  });
  b_.write(0xE000ED0Cu, 0x05FA0000u | 5u << 8, 4);  // AIRCR: PRIGROUP 5
  b_.write(IPR0 + 28, 0xE0u | 0x30u << 24, 4);       // IPR28 0xE0, IPR31 0x30
  b_.write(IPR0 + 32, 0x40u, 4);                     // IPR32 0x40
  b_.write(IPR0 + 36, 0x00u, 4);                     // IPR37 0x00
  b_.write(ISER0, (1u << 28) | (1u << 31), 4);
  b_.write(ISER1, (1u << 0) | (1u << 5), 4);
  b_.set_basepri(0x40);
  for (int irq : {28, 31, 32, 37}) b_.set_irq_level(irq, true);
  b_.idle();
  log.push_back("|");
  b_.set_basepri(0);
  EXPECT_EQ(log, (std::vector<std::string>{"37", "31", "|", "32", "28"}));
  EXPECT_TRUE(b_.complaints().empty());
}

TEST_F(CoreTest, NvicKeepsAHeldLinePendingThroughClearAndReturn) {
  board::Nvic& n = b_.nvic();
  n.set_level(9, true);  // not enabled: pending, never taken
  EXPECT_TRUE(n.pending(9));
  EXPECT_EQ(n.next(256), -1);
  b_.write(ICPR0, 1u << 9, 4);
  EXPECT_TRUE(n.pending(9)) << "the line is still high";
  n.set_level(9, false);
  b_.write(ICPR0, 1u << 9, 4);
  EXPECT_FALSE(n.pending(9));

  n.write(0x000, 1u << 9, 4);  // ISER0
  n.set_level(9, true);
  EXPECT_EQ(n.next(256), 9);
  EXPECT_EQ(n.next(0), -1) << "priority 0 is not pre-empted by priority 0";
  n.enter(9);
  EXPECT_FALSE(n.pending(9));
  EXPECT_EQ(n.next(256), -1) << "an active line is not taken again";
  n.leave(9);
  EXPECT_TRUE(n.pending(9)) << "held high through the handler: pended again";
  EXPECT_EQ(n.read(0x100, 4), 1u << 9);  // ISPR0
}

// A word at the last priority bytes holds lines 62 and 63; the bytes past
// them (lines this part lacks) are neither kept nor read back.
TEST_F(CoreTest, NvicPriorityWordAtTheTableEndStopsAtLine63) {
  board::Nvic& n = b_.nvic();
  n.write(0x33E, 0x40302010u, 4);
  EXPECT_EQ(n.priority(62), 1);
  EXPECT_EQ(n.priority(63), 2);
  EXPECT_EQ(n.read(0x33E, 4), 0x2010u);
  EXPECT_EQ(n.read(0x33C, 4), 0x20100000u);
  EXPECT_TRUE(b_.complaints().empty());
}

}  // namespace
