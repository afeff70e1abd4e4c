// --eeprom FILE: the EEPROM's contents between runs. A missing file starts
// blank (every byte 0xFF, as an erased part); the image is written back when
// the run ends.
#pragma once
#include <string>

#include "model_hooks.h"

namespace sim {

// Empty on success, else why the image could not be loaded.
std::string load_eeprom_file(const std::string& path, ModelHooks& hooks);
std::string save_eeprom_file(const std::string& path, const ModelHooks& hooks);

}  // namespace sim
