/*
 * Prepares the output folder and builds a shot's file path; failures come back as text, and the
 * hooks do the writing.
 */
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
  // `shot main.png` names the file, as `shot main` does.
  const bool has_png = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  // The suffix test heeds case, so "main.PNG" becomes "main.PNG.png"; a bare ".png" is too short
  // for it.
  const std::string path = (std::filesystem::path(dir) / (has_png ? name : name + ".png")).string();
  return hooks.write_panel_png(path);
}

}  // namespace sim
