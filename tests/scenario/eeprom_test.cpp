// --eeprom FILE: created blank when missing, refused when it is not an image
// of the 24C32, written back at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_process.h"

namespace {

// Runs the simulator in a child process on an EEPROM image in a temporary directory, then reads
// the file back from disk once the run has ended. A missing file must end up as 4096 bytes of
// 0xFF, a full image must come back byte for byte, and a 100-byte file must give status 2 and stay
// as it was.
TEST(EepromImage, MissingFileStartsBlankAndIsWrittenBack) {
  scenario::TempDir dir;
  const std::string image = dir.file("prefs.eeprom");
  const auto r =
      scenario::run_sim({"--headless", "--eeprom", image, "--script", "-"}, "wait 10ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scenario::read_file(image), std::string(4096, '\xFF'));
}

TEST(EepromImage, KeepsItsContentsAcrossARun) {
  scenario::TempDir dir;
  std::string pattern(4096, '\0');
  // The cast keeps the low byte of i * 7, so i = 37 (259) stores 3. As 7 is odd, each 256 bytes
  // hold every value once.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
  const std::string image = dir.write("prefs.eeprom", pattern);
  const auto r = scenario::run_sim({"--headless", "--eeprom", image, "--script", "-"},
                                   "eeprom absent\nwait 10ms\neeprom present\nwait 10ms\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(scenario::read_file(image), pattern);
}

TEST(EepromImage, WrongSizedImageIsRefusedAndLeftAlone) {
  scenario::TempDir dir;
  const std::string image = dir.write("short.eeprom", std::string(100, 'x'));
  const auto r =
      scenario::run_sim({"--headless", "--eeprom", image, "--script", "-"}, "wait 1ms\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is not 4096 bytes long"), std::string::npos) << r.err;
  EXPECT_EQ(scenario::read_file(image), std::string(100, 'x'));
}

}  // namespace
