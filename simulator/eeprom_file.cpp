/*
 * Carries the EEPROM contents between a file and the board model. Loading accepts only a file of
 * exactly the model's size and passes it on whole, so a refused file leaves the model unchanged.
 * Saving is also used by the load path, to create a file that does not exist yet.
 */
#include "eeprom_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace sim {

std::string load_eeprom_file(const std::string& path, ModelHooks& hooks) {
  if (!hooks.has_eeprom())
    return "--eeprom: not available yet: the board has no EEPROM model in this build";
  const size_t size = hooks.eeprom_size();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    hooks.load_eeprom_image(std::vector<uint8_t>(size, 0xFF));
    return save_eeprom_file(path, hooks);  // created now, so a bad path fails before the run
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "--eeprom: cannot read " + path;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() != size)
    return "--eeprom: " + path + " holds " + std::to_string(bytes.size()) +
           " bytes; the EEPROM holds " + std::to_string(size);
  hooks.load_eeprom_image(bytes);
  return {};
}

std::string save_eeprom_file(const std::string& path, const ModelHooks& hooks) {
  const std::vector<uint8_t> bytes = hooks.eeprom_image();
  // Written beside the old image and renamed over it: a failed write keeps
  // the previous contents.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return "--eeprom: cannot write " + tmp;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a full disk to light while the old file is still in place; an error on
    // closing in the destructor would go unnoticed.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return "--eeprom: cannot write " + tmp;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    return "--eeprom: cannot replace " + path + ": " + ec.message();
  }
  return {};
}

}  // namespace sim
