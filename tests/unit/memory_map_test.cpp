// The linker script cannot include hw/stm32f103_map.h, so it states the flash
// and RAM regions again: held here to the map, region by region.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "hw/stm32f103_map.h"

namespace {

TEST(MemoryMapTest, LinkerScriptRegionsAreTheMaps) {
  std::ifstream in(ZELVIK3_LINKER_SCRIPT);
  ASSERT_TRUE(in) << "cannot read " << ZELVIK3_LINKER_SCRIPT;
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  struct Region {
    const char* name;
    uint32_t origin, length;
  };
  for (const Region& r : {Region{"FLASH", hw::kFlashBase, hw::kFlashSize},
                          Region{"RAM", hw::kSramBase, hw::kSramSize}}) {
    SCOPED_TRACE(r.name);
    std::smatch m;
    const std::regex line(
        std::string(r.name) +
        R"(\s*\([a-z]+\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+)\s*,\s*LENGTH\s*=\s*([0-9]+)K)");
    ASSERT_TRUE(std::regex_search(script, m, line)) << "no " << r.name << " region";
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), r.origin);
    EXPECT_EQ(std::stoul(m[2].str()) * 1024, r.length);
  }
}

}  // namespace
