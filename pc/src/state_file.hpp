// What this program last set on the scope behind a port (V/div per channel,
// time base), kept between runs so that `capture` can convert the samples.
// The scope cannot be asked for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvik3::pc {

struct ScopeSettings {
  std::optional<int> vdiv[2];  // channel A, channel B
  std::optional<int> time_base;
};

class StateFile {
 public:
  // An empty path keeps nothing.
  explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}
  // $XDG_STATE_HOME/zelvik3-pc/ (or ~/.local/state/zelvik3-pc/), one file per port.
  static std::filesystem::path default_for(const std::string& port);

  const std::filesystem::path& path() const { return path_; }
  ScopeSettings load() const;
  // Throws std::runtime_error with the reason.
  void save(const ScopeSettings& s) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zelvik3::pc
