// Channel A's menu with its colour strip after one step of the trace colour,
// and the quick menu, over a 0 V trace of each channel; compared with
// tests/golden/ref/channel_a_menu.png and quick_menu.png. After an intended
// change, regenerate them with
//   scripts/update-golden.sh build/<folder> MenusGolden
#include "Processing_and_output.h"
#include "chan_fixture.h"
#include "golden.h"
#include "png_writer.h"

namespace {

class MenusGolden : public ChannelMenuTest {
 protected:
  void SetUp() override {
    ChannelMenuTest::SetUp();
    // 10 V/Div and 20us/Div (1 us a point).
    board_.front_a().set_signal(board::Wave::Sine, 10e3, 30, 0);
    board_.front_b().set_signal(board::Wave::Square, 5e3, 20, 0);
    for (CH_INFO* info : {&INFO_A, &INFO_B}) info->Div = 9;
    zeroed_row(0, 9);
    zeroed_row(1, 9);
    btnVDIV_A.Text = "10 V/Div";  // shown once the colour change redraws it
    gOSC_MODE.oscSweep = 99;
    Set_Decimation(99);
    Set_numPoints(gOSC_MODE.oscNumPoints);
    Frame();
  }
  void Frame() {
    Processing_CH_A();
    Processing_CH_B();
  }
  void Compare(const char* name) {
    const auto png = golden::output_path(name);
    ASSERT_EQ(board::write_png(png.string(), board_.lcd().framebuffer()), "");
    EXPECT_TRUE(golden::matches(png, name));
  }
};

TEST_F(MenusGolden, ChannelAMenuWithItsStrip) {
  OpenChannelA();
  for (int i = 0; i < 3; ++i) Tap(KEY_UP);  // "Color CH A"
  for (int i = 0; i < 20; ++i) Tap(KEY_RIGHT);
  Frame();
  Compare("channel_a_menu");
}

TEST_F(MenusGolden, QuickMenu) {
  OpenQuickMenu();
  Tap(KEY_UP);
  Tap(KEY_LEFT);  // "B.L. MIN"
  Tap(KEY_UP);
  Tap(KEY_UP);
  Tap(KEY_RIGHT);  // "Beep ON"
  Compare("quick_menu");
}

}  // namespace
