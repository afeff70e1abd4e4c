// zelvik3-pc keeps its own copy of the time-base rows (it must not link the
// firmware): held here to the firmware's table, row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "gInterface_MENU.h"
#include "scales.hpp"

namespace {

TEST(PcScalesTest, TimeBaseRowsAreTheFirmwares) {
  ASSERT_EQ(zelvik3::pc::kTimeBaseRows, static_cast<int>(std::size(sweep_coff)));
  for (int i = 0; i < zelvik3::pc::kTimeBaseRows; ++i) {
    SCOPED_TRACE(i);
    const zelvik3::pc::TimeBaseRow& row = zelvik3::pc::time_base_row(i);
    EXPECT_STREQ(row.label, sweep_text[i]);
    // A sample is one point of sweep_coff converter clocks of 10 ns.
    EXPECT_EQ(row.sample_ns, 10 * static_cast<int64_t>(sweep_coff[i]));
    EXPECT_EQ(row.label_ns, zelvik3::pc::kSamplesPerDiv * row.sample_ns);
  }
}

}  // namespace
