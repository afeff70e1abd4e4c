// The interrupt handlers against the board: key scan and power key, beeper,
// battery average, I2C bus error, hard fault; and the power check at the end
// of Global_Init.
#include "EPM570_Registers.h"
#include "Settings.h"
#include "User_Interface.h"
#include "eeprom_WR_RD.h"
#include "main.h"
#include "prefs_record.h"
#include "startup_fixture.h"
#include "stm32f10x_it.h"

namespace {

constexpr uint8_t kUp = 23, kOk = 15, kNone = 0x1F;

class HandlersTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    tick(kNone);
  }
  // One key-scan tick, with the key lines as given; true if it gave an event
  // (which the main loop then takes, as it does).
  bool tick(uint8_t keys) {
    board_.cpld().set_keys(keys);
    TIM2_IRQHandler();
    const bool event = ButtonPush == 1;
    ButtonPush = 0;
    return event;
  }
  BusSpy spy_{board_};
};

TEST_F(HandlersTest, AHeldKeyGivesEventsOnTicksOneAndSixOnward) {
  std::vector<int> events;
  for (int t = 1; t <= 8; ++t)
    if (tick(kUp)) events.push_back(t);
  EXPECT_EQ(events, (std::vector<int>{1, 6, 7, 8}));
  EXPECT_EQ(ButtonsBits, kUp);

  speed_up_cnt = 9;
  EXPECT_FALSE(tick(kNone));
  EXPECT_EQ(speed_up_cnt, 0);
  EXPECT_TRUE(tick(kOk));  // a new press starts over
  EXPECT_FALSE(tick(kOk));
}

TEST_F(HandlersTest, TheKeysAreNotReadDuringARegisterAccess) {
  EPM570_Register_Process = 1;
  EXPECT_FALSE(tick(kUp));
  EXPECT_EQ(ButtonsBits, kNone);
  EPM570_Register_Process = 0;
}

TEST_F(HandlersTest, AKeyEndsACaptureWaitingForItsTrigger) {
  ASSERT_EQ(EPM570_Registers_Init(), SUCCESS);
  Set_numPoints(100);
  EPM570_Sync(1);  // rising edge on channel A, whose input stays flat
  __enable_irq();
  const board::Time pressed = board_.clock().now() + board::ms(300);
  board_.clock().schedule_at(pressed, [&] { board_.cpld().set_keys(kUp); });
  EXPECT_EQ(Write_SRAM(), 0);
  EXPECT_GE(board_.clock().now(), pressed);
  EXPECT_LT(board_.clock().now(), pressed + board::ms(145));  // the next key-scan tick
  EXPECT_EQ(board_.cpld().captures_completed(), 0u);

  // A capture already complete keeps its mark.
  __disable_irq();
  NVIC_DisableIRQ(TIM2_IRQn);
  tick(kNone);
  wrSRAM = 2;
  EXPECT_TRUE(tick(kUp));
  EXPECT_EQ(wrSRAM, 2);
}

TEST_F(HandlersTest, PowerKeyHeldSixTicksDoesNothing) {
  board_.i2c1().attach(spy_);
  board_.power().set_key(true);
  for (int t = 0; t < 6; ++t) tick(kNone);
  board_.power().set_key(false);
  tick(kNone);
  EXPECT_EQ(ON_OFF_counter, 0);
  board_.power().set_key(true);
  for (int t = 0; t < 6; ++t) tick(kNone);
  EXPECT_TRUE(spy_.events.empty());
  EXPECT_TRUE(board_.power().latched());
}

// The seventh tick only asks; the main loop saves, beeps, asks for the
// release and switches off.
TEST_F(HandlersTest, PowerKeyHeldSevenTicksSavesBeepsAsksAndSwitchesOffOnRelease) {
  board_.power().set_key(true);
  for (int t = 0; t < 6; ++t) tick(kNone);
  const uint64_t lcd_bytes = board_.lcd().bytes();
  tick(kNone);
  EXPECT_EQ(board_.lcd().bytes(), lcd_bytes);
  EXPECT_TRUE(board_.power().latched());
  // A blank EEPROM: both control bytes read, both copies written (126
  // bytes) and a second of its result. The main loop runs unmasked.
  const board::Time release = board_.clock().now() + board::ms(2500);
  board::Framebuffer asking;
  board_.clock().schedule_at(release - board::ms(10), [&] { asking = screen(); });
  board_.clock().schedule_at(release, [&] { board_.power().set_key(false); });
  __enable_irq();
  EXPECT_THROW(Serve_Interrupt_Requests(), PowerOff);
  EXPECT_GE(board_.clock().now(), release);
  EXPECT_FALSE(board_.power().latched());
  EXPECT_TRUE(support::record_copy_valid(board_.eeprom().contents(), 0));
  EXPECT_EQ(board_.beeper().beeps(), 1u);
  EXPECT_EQ(board_.beeper().last_toggles(), 25u);
  EXPECT_TRUE(
      shows_text(asking, leftLimit + 5, upperLimit - 24, "Please  release  button", 0x87F0));
}

// Without the EEPROM the save fails in a fraction of a second and says so
// for half a second; the request to release then stands alone in its place
// (no "ference" left of the failure), and the scope goes off with no OK to
// press.
TEST_F(HandlersTest, PowerKeySwitchesOffWithTheEepromAbsent) {
  struct TooLong {};
  board_.eeprom().set_present(false);
  __enable_irq();
  board_.power().set_key(true);
  for (int t = 0; t < 7; ++t) tick(kNone);
  const board::Time t0 = board_.clock().now();
  board::Framebuffer failed, asking;
  board_.clock().schedule_at(t0 + board::ms(800), [&] { failed = screen(); });
  board_.clock().schedule_at(t0 + board::ms(1500), [&] { asking = screen(); });
  board_.clock().schedule_at(t0 + board::ms(1510), [&] { board_.power().set_key(false); });
  board_.clock().schedule_at(t0 + board::ms(5000), [] { throw TooLong{}; });
  EXPECT_THROW(
      {
        Serve_Interrupt_Requests();
        for (;;) main_loop_pass();
      },
      PowerOff);
  EXPECT_LT(board_.clock().now(), t0 + board::ms(1600));
  EXPECT_TRUE(
      shows_text(failed, leftLimit + 5, upperLimit - 24, "ERROR when save Preference", 0xF800));
  EXPECT_TRUE(
      shows_text(asking, leftLimit + 5, upperLimit - 24, "Please  release  button", 0x87F0));
  // Nothing of the failure's colour is left in the strip.
  int red = 0;
  for (int y = upperLimit - 24; y <= upperLimit - 8; ++y)
    for (int x = leftLimit + 5; x < rightLimit; ++x) red += asking.at(x, y) == 0xF800;
  EXPECT_EQ(red, 0);
}

TEST_F(HandlersTest, ABeepIs25TogglesEndingLowAndStartsOverWhenRestarted) {
  __enable_irq();
  Beep_Start();
  ASSERT_TRUE(run_until([&] { return board_.beeper().beeps() == 1; }, board::ms(100)));
  EXPECT_EQ(board_.beeper().last_toggles(), 25u);
  EXPECT_FALSE(board_.gpioc().level(13));
  EXPECT_FALSE(board_.tim4().counting());

  Beep_Start();
  ASSERT_TRUE(run_until([&] { return beep_cnt == 11; }, board::ms(50)));
  Beep_Start();
  ASSERT_TRUE(run_until([&] { return board_.beeper().beeps() == 2; }, board::ms(100)));
  EXPECT_EQ(board_.beeper().last_toggles(), 10u + 25u);
  EXPECT_FALSE(board_.gpioc().level(13));
}

TEST_F(HandlersTest, FiveConversionsAverageOnTheSixthInterrupt) {
  TIM1->CR1 = 0;  // the test starts the conversions itself
  // TIM1's conversions so far, while the fixture came up.
  ADC_ClearITPendingBit(ADC1, ADC_IT_EOC);
  NVIC->ICPR[0] = 1u << ADC1_2_IRQn;
  ADC_Sum = 0;
  show_ADC_flag = RESET;
  NVIC_EnableIRQ(ADC1_2_IRQn);
  __enable_irq();
  auto convert = [&](uint16_t raw) {
    show_FPS_flag = 0;
    board_.battery().set_reading(raw);
    board_.adc1().external_trigger(board::Adc::kTriggerTim1Cc1);
    return run_until([] { return show_FPS_flag == 1; }, board::ms(1));
  };
  for (uint16_t raw : {1800, 1810, 1820, 1830, 1840}) ASSERT_TRUE(convert(raw));
  EXPECT_EQ(ADC_Sum, 9100u);
  EXPECT_EQ(show_ADC_flag, RESET);
  ASSERT_TRUE(convert(4000));
  EXPECT_EQ(ADC_Sum, 1820u);
  EXPECT_EQ(show_ADC_flag, SET);
  ASSERT_TRUE(convert(100));  // waiting for the main loop: nothing summed
  EXPECT_EQ(ADC_Sum, 1820u);
  ADC_Sum = 0;
  show_ADC_flag = RESET;
  ASSERT_TRUE(convert(1700));
  EXPECT_EQ(ADC_Sum, 1700u);
}

// The handler clears the flags and draws nothing; the main loop shows the
// message and waits for OK.
TEST_F(HandlersTest, BusErrorShowsItsMessageWaitsForOkAndClearsTheFlags) {
  err_I2C_flag = 0;
  __enable_irq();
  const uint64_t lcd_bytes = board_.lcd().bytes();
  board_.i2c1().inject_bus_error();
  Platform_LoopPass();
  EXPECT_EQ(board_.lcd().bytes(), lcd_bytes);
  EXPECT_EQ(I2C1->SR1 & I2C_SR1_BERR, 0u);
  EXPECT_FALSE(board_.nvic().pending(I2C1_ER_IRQn));

  const board::Time t0 = board_.clock().now();
  board::Framebuffer message, prompt;
  board_.clock().schedule_at(t0 + board::ms(250), [&] { message = screen(); });
  board_.clock().schedule_at(t0 + board::ms(700), [&] { prompt = screen(); });
  board_.clock().schedule_at(t0 + board::ms(800), [&] { board_.cpld().set_keys(kOk); });
  Serve_Interrupt_Requests();
  EXPECT_GE(board_.clock().now(), t0 + board::ms(800));
  EXPECT_EQ(err_I2C_flag, 1);
  const board::Framebuffer after = screen();
  EXPECT_TRUE(shows_text(message, 20, 180, "I2C Bus ERROR", 0xF800));
  EXPECT_TRUE(shows_text(prompt, 20, 160, "Push button OK for continue", 0x0000));
  EXPECT_FALSE(shows_text(after, 20, 160, "Push button OK for continue", 0x0000));
  Serve_Interrupt_Requests();  // shown once
  EXPECT_EQ(err_I2C_flag, 1);
}

// The prompt does not keep the scope on.
TEST_F(HandlersTest, ThePowerKeyEndsTheBusErrorPrompt) {
  __enable_irq();
  NVIC_EnableIRQ(TIM2_IRQn);
  board_.i2c1().inject_bus_error();
  Platform_LoopPass();
  const board::Time t0 = board_.clock().now();
  board_.clock().schedule_at(t0 + board::ms(1000), [&] { board_.power().set_key(true); });
  board_.clock().schedule_at(t0 + board::ms(6000), [&] { board_.power().set_key(false); });
  EXPECT_THROW(Serve_Interrupt_Requests(), PowerOff);
  EXPECT_EQ(board_.eeprom().contents()[1], 0x49);
}

TEST_F(HandlersTest, HardFaultShowsItselfForASecondThenSwitchesOff) {
  const board::Time t0 = board_.clock().now();
  board::Framebuffer shown;
  board_.clock().schedule_at(t0 + board::ms(500), [&] { shown = screen(); });
  EXPECT_THROW(HardFault_Handler(), PowerOff);
  EXPECT_GE(board_.clock().now(), t0 + board::ms(1000));
  EXPECT_TRUE(shows_text(shown, leftLimit + 5, upperLimit - 24, "HardFault!", 0x87F0));
}

class GlobalInitTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board_.set_end_handler([](int, const std::string&) { throw PowerOff{}; });
    __disable_irq();
  }
};

TEST_F(GlobalInitTest, APowerKeyReleasedBeforeTheCheckSwitchesTheSupplyOff) {
  board_.power().set_key(true);
  board_.clock().schedule_in(board::ms(50), [&] { board_.power().set_key(false); });
  EXPECT_THROW(Global_Init(), PowerOff);
  EXPECT_GE(board::to_us(board_.clock().now()), 100000.0);
}

TEST_F(GlobalInitTest, APowerKeyStillHeldKeepsTheSupplyOn) {
  board_.power().set_key(true);
  Global_Init();
  board_.power().set_key(false);
  EXPECT_TRUE(board_.power().latched());
  EXPECT_TRUE(board_.power().on());
}

}  // namespace
