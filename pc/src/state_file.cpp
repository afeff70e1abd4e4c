/*
 * Turns a port name into the path of its own small key=value file and moves the last known scale
 * rows between that file and ScopeSettings. What save writes load reads back, and with an empty
 * path both do nothing. load skips unknown keys and rows outside the scale tables.
 */
#include "state_file.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "capture_csv.hpp"
#include "scales.hpp"

namespace zelvik3::pc {

std::filesystem::path StateFile::default_for(const std::string& port) {
  std::filesystem::path dir;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
    dir = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dir = std::filesystem::path(h) / ".local" / "state";
  } else {
    return {};
  }
  std::error_code ec;
  // Resolving links gives two names of one device the same file: with /dev/scope linked to
  // /dev/ttyUSB0, both end up as dev_ttyUSB0.state.
  std::string key = std::filesystem::weakly_canonical(port, ec).string();
  if (ec) key = port;
  for (char& c : key) {
    if (c == '/') c = '_';
  }
  while (!key.empty() && key.front() == '_') key.erase(key.begin());
  return dir / "zelvik3-pc" / (key + ".state");
}

ScopeSettings StateFile::load() const {
  ScopeSettings s;
  if (path_.empty()) return s;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = -1;
    std::istringstream(line.substr(eq + 1)) >> value;
    if ((key == "vdiv_a" || key == "vdiv_b") && value >= 0 && value < kVdivRows) {
      s.vdiv[key == "vdiv_b"] = value;
    } else if (key == "time_base" && value >= 0 && value < kTimeBaseRows) {
      s.time_base = value;
    }
  }
  return s;
}

void StateFile::save(const ScopeSettings& s) const {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  std::string text;
  // An unset setting writes no line, so load finds it unset again and not as row 0.
  if (s.vdiv[0]) text += "vdiv_a=" + std::to_string(*s.vdiv[0]) + "\n";
  if (s.vdiv[1]) text += "vdiv_b=" + std::to_string(*s.vdiv[1]) + "\n";
  if (s.time_base) text += "time_base=" + std::to_string(*s.time_base) + "\n";
  write_file_atomically(path_, text);
}

}  // namespace zelvik3::pc
