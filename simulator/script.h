// A parsed script: one command per non-empty line, in order. The whole text
// is parsed before anything runs, so a bad line costs no simulated time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/clock.h"

namespace sim {

enum class Key { Ok, Up, Down, Left, Right };
enum class Channel { A, B };
enum class Wave { Sine, Square, Triangle, Dc, Noise };
// The script's words for the waves, in the enum's order.
constexpr std::string_view kWaveNames[] = {"sine", "square", "triangle", "dc", "noise"};
constexpr bool is_periodic(Wave w) {
  return w == Wave::Sine || w == Wave::Square || w == Wave::Triangle;
}

constexpr board::Time kDefaultPress = 150 * board::kUnitsPerMs;

struct WaitCmd {
  board::Time duration;
};
struct PressCmd {
  Key key;
  board::Time duration;
};
struct PowerCmd {
  board::Time duration;
};
struct ShotCmd {
  std::string name;
};
struct SignalCmd {
  Channel channel;
  Wave wave;
  double freq_hz;
  double vpp;
  double offset;
};
struct DigitalCounterCmd {
  double freq_hz;
};
struct DigitalConstCmd {
  uint8_t value;
};
struct BatteryCmd {
  uint16_t raw;
};
struct EepromCmd {
  bool present;
};
struct SendCmd {
  std::vector<uint8_t> bytes;
};
struct FaultCmd {
  std::string name;
};
struct QuitCmd {};
// Waits for a state instead of a time: the next command runs as soon as the
// state holds (checked every millisecond of virtual time); a state not
// reached within `timeout` fails the run.
//
// MainScreen: the firmware has drawn the whole main screen (its start-up,
// load prompt and splash are over) and the traces of its first pass; see
// Timeline::set_loop_passes.
struct WaitUntilCmd {
  enum class Kind { MainScreen, Screen, Pixel, Cpld, Trace };
  Kind kind;
  int x = 0, y = 0, w = 0, h = 0;  // screen: the region, screen coordinates
  std::string shot;                // screen: an earlier shot of this run
  uint16_t rgb565 = 0;             // pixel: its colour
  bool other_colour = false;       // pixel: any colour but that one
  int reg = 0;                     // cpld: register number
  uint8_t value = 0, mask = 0xFF;  // cpld: (register & mask) == value
  std::string device, text;        // trace: a line of `device` holding `text`
  board::Time timeout;
};
constexpr board::Time kDefaultWaitUntil = 10 * board::kUnitsPerSecond;

using Action =
    std::variant<WaitCmd, PressCmd, PowerCmd, ShotCmd, SignalCmd, DigitalCounterCmd,
                 DigitalConstCmd, BatteryCmd, EepromCmd, SendCmd, FaultCmd, QuitCmd, WaitUntilCmd>;

struct Command {
  int line;          // 1-based line number in the script text
  std::string text;  // the line as written, without its comment
  Action action;
};

struct ScriptError {
  int line;
  std::string text;
  std::string message;
  // `script line 3: "press okk": unknown key "okk" (ok, up, down, left, right)`
  std::string describe() const;
};

struct ParsedScript {
  std::vector<Command> commands;
  std::optional<ScriptError> error;  // the first bad line, if any
};

ParsedScript parse_script(std::string_view text);

const char* key_name(Key k);

}  // namespace sim
