// The command line of zelvik3-sim.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool realtime = false;
  bool demo = false;
  bool serial_pty = false;
  std::optional<std::string> script;  // "-" is standard input
  std::optional<std::string> shots;   // folder; the current one when not given
  std::optional<std::string> eeprom;
  bool blank_eeprom = false;  // a blank chip instead of the shipped one
  std::optional<std::string> trace;
  std::vector<std::string> trace_devices;  // empty: every device
  std::optional<std::string> image;
  std::optional<uint64_t> seed;
  // Debugging the image, and pin-level traces.
  std::optional<uint16_t> gdb_port;  // 0: any free port
  bool gdb_wait = false;
  std::optional<std::string> vcd;
  std::optional<std::string> vcd_signals;  // comma-separated; checked when the board is known
};

struct OptionsResult {
  Options options;
  std::string error;  // empty when the command line is good
};

// `args` without the program name. Values follow their option as the next
// word or after `=` (`--seed=7`).
OptionsResult parse_options(const std::vector<std::string>& args);

// The files the options name, checked before any is opened: each usable
// for what it is given for, no output also another input or output. Links
// of outputs are resolved in `o`. Empty, or what is wrong.
std::string check_files(Options& o);

// The --help text.
std::string usage_text();

// "zelvik3-sim 0.1", the --version line.
std::string version_text();

}  // namespace sim
