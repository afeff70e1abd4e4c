// The scope as a SCPI instrument: program messages in, response messages
// out, with IEEE 488.2 common commands, an error queue and waveform blocks.
// No sockets here: the transport hands over whole lines, and the scope is
// reached through ScpiScope, so that all of it can be driven by strings.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition.hpp"
#include "state_file.hpp"

namespace zelvik3::pc {

// What the instrument needs of the scope. Failures throw PcError.
class ScpiScope {
 public:
  virtual ~ScpiScope() = default;
  virtual void vdiv(std::optional<int> a, std::optional<int> b) = 0;
  virtual void time_base(int row) = 0;
  // Protocol bytes: 0 off, 1 AC, 2 DC.
  virtual void coupling(std::uint8_t a, std::uint8_t b) = 0;
  virtual void sync(std::uint8_t source) = 0;
  virtual void trigger_mode(std::uint8_t mode) = 0;
  virtual void stop() = 0;
  virtual Acquisition acquire(const std::vector<int>& channels, std::uint32_t samples,
                              const std::optional<int> (&vdiv)[2], int time_base) = 0;
};

// The standard error numbers this instrument reports.
namespace scpi_error {
inline constexpr int command = -100, invalid_character = -101, syntax = -102,
                     parameter_not_allowed = -108, missing_parameter = -109,
                     undefined_header = -113, suffix_out_of_range = -114, numeric_data = -120,
                     invalid_suffix = -131, character_data = -141, execution = -200,
                     settings_conflict = -221, out_of_range = -222, illegal_value = -224,
                     stale_data = -230, hardware = -240, queue_overflow = -350,
                     input_overrun = -363, query_interrupted = -410;
}
// "Command error" for -100; "" for a number this instrument does not use.
const char* scpi_error_text(int code);

// Longest program message a client may send, terminator excluded; a longer
// one is dropped whole with -363.
inline constexpr std::size_t kScpiMaxLine = 1024;
inline constexpr std::size_t kScpiErrorQueue = 16;

enum class WaveFormat { byte, word, ascii };

// What each connection has of its own: its error queue, status registers
// and waveform settings. The scope's settings are shared by all.
struct ScpiClient {
  std::deque<std::string> errors;  // "-113,\"Undefined header\"" ...
  std::uint8_t esr = 0, ese = 0, sre = 0;
  int wave_source = 0;
  std::uint32_t wave_points = 1000;
  WaveFormat wave_format = WaveFormat::byte;
};

// The settings a scope has when it is switched on for the first time.
struct ScopeDefaults {
  static constexpr int vdiv = 11;  // "50 V/Div"
  static constexpr int time_base = 0;
  static constexpr std::uint8_t coupling = 1;  // AC
  static constexpr std::uint8_t sync = 0;      // trigger off
  static constexpr std::uint8_t mode = 0;      // rising edge
};

class ScpiInstrument {
 public:
  // `serial` and `version` go into *IDN?.
  ScpiInstrument(ScpiScope& scope, std::string serial, std::string version);

  // Brings the scope to a known state: V/div and time base as `known` has
  // them (the defaults where it does not), everything else the defaults.
  void start(const ScopeSettings& known);

  // One program message, its terminator removed. Returns the response
  // message with its newline, or "" when it asked nothing.
  std::string execute(ScpiClient& c, std::string_view line);

  // For the transport: an error it found itself (-363, -410).
  void push_error(ScpiClient& c, int code, std::string_view detail = {});

  // The parsed form of one command and the command table's rows.
  struct Unit;
  struct Entry;

 private:
  void dispatch(ScpiClient& c, const Unit& u, std::vector<std::string>& path, std::string& out);
  void run(ScpiClient& c, const Entry& e, const std::vector<int>& suffixes, const Unit& u,
           std::string& out);
  void reset(ScpiClient& c);
  void send_coupling();
  // The capture a data or measurement query reads: a fresh one while
  // running, the last one once stopped.
  const Trace& trace_for(ScpiClient& c, int ch, const Acquisition*& acq);
  std::string preamble(const ScpiClient& c);
  std::string waveform_data(ScpiClient& c);

  ScpiScope& scope_;
  std::string serial_, version_;
  int vdiv_[2] = {ScopeDefaults::vdiv, ScopeDefaults::vdiv};
  int time_base_ = ScopeDefaults::time_base;
  std::uint8_t coupling_[2] = {ScopeDefaults::coupling, ScopeDefaults::coupling};
  bool display_[2] = {true, true};
  std::uint8_t sync_ = ScopeDefaults::sync, mode_ = ScopeDefaults::mode;
  bool running_ = true;
  std::optional<Acquisition> last_;
};

}  // namespace zelvik3::pc
