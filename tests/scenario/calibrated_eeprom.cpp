/*
 * Parses the seed's hex text into record bytes and pads them to a full chip image file.
 */
#include "calibrated_eeprom.h"

#include <fstream>

#include "expect.h"
#include "sim_process.h"

namespace scenario {

std::vector<uint8_t> calibrated_record() {
  std::vector<uint8_t> bytes;
  const std::string error =
      suite::parse_hex_image(read_file(ZELVIK3_CALIBRATED_SEED), "calibrated.eeprom", bytes);
  // A parse error yields an empty record, which the writer below turns into an all-0xFF chip.
  if (!error.empty()) return {};
  return bytes;
}

void write_calibrated_eeprom(const std::string& path) {
  std::vector<uint8_t> chip = calibrated_record();
  // resize keeps the record's bytes and fills only those after it.
  chip.resize(4096, 0xFF);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(chip.data()), static_cast<std::streamsize>(chip.size()));
}

}  // namespace scenario
