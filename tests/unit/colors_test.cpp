/*
 * Pins selected entries of the two colour tables by index, so a changed value is reported with the
 * entry it sits at.
 */
#include <gtest/gtest.h>

#include "colors_5-6-5.h"

namespace {

struct Entry {
  int index;
  uint16_t value;
};

TEST(ColorTables, WheelEntries) {
  // The battery gauge shades its rows from entry 150 + row, so a change in 150 to 161 shows there
  // too.
  const Entry entries[] = {
      {0, 0xF801},   {1, 0xF800},   {2, 0xF860},   {42, 0xFFE0},  {43, 0xFFE0},  {44, 0xFFE0},
      {45, 0xF7E0},  {85, 0x07E0},  {86, 0x07E0},  {87, 0x07E0},  {88, 0x07E1},  {128, 0x07FF},
      {129, 0x07FF}, {130, 0x07DF}, {150, 0x041F}, {151, 0x03DF}, {152, 0x03BF}, {153, 0x037F},
      {154, 0x035F}, {155, 0x031F}, {156, 0x02FF}, {157, 0x02BF}, {158, 0x029F}, {159, 0x025F},
      {160, 0x023F}, {161, 0x01FF}, {171, 0x001F}, {172, 0x001F}, {173, 0x001F}, {174, 0x081F},
      {214, 0xF81F}, {215, 0xF81F}, {216, 0xF81F}, {217, 0xF81E}, {251, 0xF804}, {252, 0x0000},
      {253, 0x0000}, {254, 0x0000}, {255, 0x0000}};
  for (const Entry& e : entries) EXPECT_EQ(M256_Colors[e.index], e.value) << "entry " << e.index;
}

TEST(ColorTables, GreyRampEntries) {
  // Entry i is grey level i cut to 5, 6 and 5 bits: 8 gives 1, 2 and 1, packed as 0x0841.
  const Entry entries[] = {{0, 0x0000},   {3, 0x0000},   {4, 0x0020},   {8, 0x0841},
                           {127, 0x7BEF}, {128, 0x8410}, {254, 0xFFFF}, {255, 0xFFFF}};
  for (const Entry& e : entries) EXPECT_EQ(grayScalle[e.index], e.value) << "entry " << e.index;
}

}  // namespace
