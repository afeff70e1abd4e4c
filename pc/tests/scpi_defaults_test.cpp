// *RST sends the scope's built-in settings; the program keeps its own copy
// (it talks to the scope only over the link), held here to the firmware's.
#include <gtest/gtest.h>

#include "scales.hpp"
#include "scpi_instrument.hpp"

#include "Processing_and_output.h"
#include "main.h"

namespace {

using zelvik3::pc::ScopeDefaults;

TEST(ScpiDefaults, AreTheFirmwaresBuiltInSettings) {
  // The records' initial values, before anything has run.
  EXPECT_EQ(gOSC_MODE.oscSweep,
            zelvik3::pc::time_base_row(ScopeDefaults::time_base).sample_ns / 10 - 1);
  EXPECT_EQ(gOSC_MODE.oscSync, 0);  // trigger off: sync byte 0
  EXPECT_EQ(ScopeDefaults::sync, 0);
  EXPECT_EQ(gOSC_MODE.oscSyncMode, ScopeDefaults::mode);
  EXPECT_EQ(gChannel_A.INDX, ScopeDefaults::coupling);
  EXPECT_EQ(gChannel_B.INDX, ScopeDefaults::coupling);
  Reset_Channel_Records();
  EXPECT_EQ(INFO_A.Div, ScopeDefaults::vdiv);
  EXPECT_EQ(INFO_B.Div, ScopeDefaults::vdiv);
}

}  // namespace
