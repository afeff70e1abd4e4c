// `shot NAME`: NAME.png in the shots folder, the panel as the eye sees it
// (400 x 240, image row 0 is screen row 239), written by the panel model's
// own PNG writer.
#pragma once
#include <string>

#include "model_hooks.h"

namespace sim {

// Creates the folder (and its parents) when missing; empty on success.
std::string prepare_shots_dir(const std::string& dir);
// Empty on success, else why the picture was not written.
std::string take_shot(const ModelHooks& hooks, const std::string& dir, const std::string& name);

}  // namespace sim
