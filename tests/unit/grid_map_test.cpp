// The trace writer's grid tables against the per-pixel grid test they stand
// in for: every pixel of the panel, for grids laid out differently, and after
// each change without a fresh table (the tables must notice it themselves).
#include <gtest/gtest.h>

#include "fixture.h"
#include "main.h"

namespace {

class GridMapTest : public FirmwareTest {
 protected:
  // Pixels where the tables and Verify_Grid_Match disagree.
  int mismatches(GridMap& map) {
    map.update();
    int wrong = 0;
    for (uint16_t x = 0; x < 400; ++x)
      for (uint16_t y = 0; y < 240; ++y)
        wrong += map.at(map.column(x), y) != Verify_Grid_Match(x, y);
    return wrong;
  }
};

TEST_F(GridMapTest, AgreesWithThePixelTestForEveryLayoutAndChange) {
  GridMap map;
  EXPECT_EQ(mismatches(map), 0) << "power-on grid";
  const struct {
    const char* what;
    void (*change)();
  } kChanges[] = {
      {"narrower, moved right", [] { activeAreaGrid.Width = 289, activeAreaGrid.CenterX = 255; }},
      {"shorter, moved up", [] { activeAreaGrid.Height = 150, activeAreaGrid.CenterY = 95; }},
      {"dots shifted", [] { shift = 12; }},
      {"grid colour", [] { activeAreaGrid.Color = 0x07E0; }},
      {"background", [] { Active_BackColor = 0x0000; }},
  };
  for (const auto& c : kChanges) {
    c.change();
    EXPECT_EQ(mismatches(map), 0) << c.what;
  }
}

}  // namespace
