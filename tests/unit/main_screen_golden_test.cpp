// The main screen as the start-up leaves it, compared with its committed
// picture tests/golden/ref/main_screen.png. After an intended change,
// regenerate it with
//   scripts/update-golden.sh build/<folder> MainScreenGolden
#include "golden.h"
#include "png_writer.h"
#include "ui_fixture.h"

namespace {

using MainScreenGolden = UiTest;

TEST_F(MainScreenGolden, GridButtonsMarkersFpsAndBattery) {
  DrawMainScreen();
  const auto png = golden::output_path("main_screen");
  ASSERT_EQ(board::write_png(png.string(), fb()), "");
  EXPECT_TRUE(golden::matches(png, "main_screen"));
}

}  // namespace
