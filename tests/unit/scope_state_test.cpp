#include <gtest/gtest.h>

#include "fixture.h"
#include "main.h"

namespace {

using VerifyGridMatch = FirmwareTest;
using ScopeState = FirmwareTest;
using BatteryLevel = FirmwareTest;

struct GridPoint {
  uint16_t x, y;
  bool grid;
};

void expect_grid(const GridPoint& p) {
  EXPECT_EQ(Verify_Grid_Match(p.x, p.y), p.grid ? 0x0000 : 0x324B) << p.x << "," << p.y;
}

TEST_F(VerifyGridMatch, FullWidthArea) {
  const GridPoint points[] = {
      {205, 50, true},   // vertical centre line
      {100, 120, true},  // horizontal centre line
      {30, 25, true},    // dotted vertical line: X-5 = 25, Y-20 = 5
      {35, 45, true},    // dotted horizontal line: Y-20 = 25, X-5 = 30
      {36, 45, false},
      {30, 27, false},
      {30, 20, true},    // lowest dotted row
      {15, 20, true},    // X-5 = 10 on a dotted row
      {16, 20, false},
      {205, 19, false},  // below the grid: the centre line ends at row 20
      {205, 220, true},
      {205, 221, false},
      {10, 120, false},  // left of the grid (it starts at column 11)
      {11, 120, true},
      {399, 120, true},
      {380, 220, true},  // X-5 = 375, Y-20 = 200
      {380, 225, false}, // would be dotted, but above the grid
  };
  for (const auto& p : points) expect_grid(p);
}

TEST_F(VerifyGridMatch, NarrowAreaFollowsShiftAndCentre) {
  activeAreaGrid.CenterX = 157;
  activeAreaGrid.Width = 294;
  shift = 7;
  const GridPoint points[] = {{157, 30, true}, {205, 31, false}, {12, 20, true}, {10, 20, false}, {32, 25, true}};
  for (const auto& p : points) expect_grid(p);
}

TEST_F(ScopeState, InitialValues) {
  EXPECT_EQ(pnt_gOSC_MODE, &gOSC_MODE);
  EXPECT_EQ(gOSC_MODE.oscNumPoints, 388u);
  EXPECT_EQ(gOSC_MODE.Condition, 1);
  EXPECT_EQ(gChannel_B.CH, 1);
  EXPECT_EQ(gChannel_B.INDX, 1);
  EXPECT_EQ(leftLimit, 10);
  EXPECT_EQ(rightLimit, 399);
  EXPECT_EQ(lowerLimit, 13);
  EXPECT_EQ(upperLimit, 226);
  EXPECT_EQ(activeAreaGrid.Width, 389);
  EXPECT_EQ(ButtonsBits, 0x1F);
}

struct Level {
  uint32_t adc;
  uint8_t level;
};

TEST_F(BatteryLevel, FormulaAtItsEdges) {
  const Level cases[] = {{0, 1}, {1650, 1}, {1651, 0}, {1870, 100}, {2300, 39}};
  for (const auto& c : cases) EXPECT_EQ(Battery_Level(c.adc), c.level) << c.adc;
}

}  // namespace
