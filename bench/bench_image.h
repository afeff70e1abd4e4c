// What the image benches share before their scenes: the flash image (the
// path given, else $ZELVIK3_IMAGE, else the target build's) and the
// calibrated scope's EEPROM record they start from. On failure each says why
// under the bench's name and returns nothing.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "expect.h"

namespace bench {

inline std::optional<emu::ElfImage> load_image(const char* bench, std::string& path) {
  if (path.empty() && std::getenv("ZELVIK3_IMAGE")) path = std::getenv("ZELVIK3_IMAGE");
  if (path.empty()) path = ZELVIK3_DEFAULT_IMAGE;
  std::string error;
  auto image = emu::ElfImage::load(path, error);
  if (!image)
    std::fprintf(stderr, "%s: %s (build the target preset first)\n", bench, error.c_str());
  return image;
}

inline std::optional<std::vector<uint8_t>> calibrated_record(const char* bench) {
  std::vector<uint8_t> bytes;
  std::ifstream in(ZELVIK3_CALIBRATED_SEED);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (std::string e = suite::parse_hex_image(text, ZELVIK3_CALIBRATED_SEED, bytes);
      !e.empty() || text.empty()) {
    std::fprintf(stderr, "%s: %s\n", bench, e.empty() ? "no calibrated EEPROM seed" : e.c_str());
    return std::nullopt;
  }
  return bytes;
}

}  // namespace bench
