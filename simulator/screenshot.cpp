#include "screenshot.h"

#include <filesystem>
#include <system_error>

namespace sim {

std::string prepare_shots_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create the shots folder " + dir + ": " + ec.message();
  if (!std::filesystem::is_directory(dir, ec))
    return "the shots folder " + dir + " is not a folder";
  return {};
}

std::string take_shot(const ModelHooks& hooks, const std::string& dir, const std::string& name) {
  const std::string path = (std::filesystem::path(dir) / (name + ".png")).string();
  return hooks.write_panel_png(path);
}

}  // namespace sim
