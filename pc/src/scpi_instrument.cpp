/*
 * Runs SCPI text lines against a scope and builds the reply and error queue for each client.
 * execute() cuts a line into units, dispatch() matches each header against the command tables, and
 * run() carries the command out. A handler that throws ends only its own unit: the error is queued
 * and the next unit still runs. Scope settings, the running flag and the last capture belong to
 * the instrument and are shared by its clients, while errors, status registers and waveform
 * choices live in ScpiClient. start() brings the scope and this record into agreement, so it
 * belongs before the first execute().
 */
#include "scpi_instrument.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis.hpp"
#include "errors.hpp"
#include "protocol.hpp"
#include "scales.hpp"

namespace zelvik3::pc {

// An unknown code gives an empty string, not null, because push_error() appends the result
// directly.
const char* scpi_error_text(int code) {
  switch (code) {
    case 0:
      return "No error";
    case scpi_error::command:
      return "Command error";
    case scpi_error::invalid_character:
      return "Invalid character";
    case scpi_error::syntax:
      return "Syntax error";
    case scpi_error::parameter_not_allowed:
      return "Parameter not allowed";
    case scpi_error::missing_parameter:
      return "Missing parameter";
    case scpi_error::undefined_header:
      return "Undefined header";
    case scpi_error::suffix_out_of_range:
      return "Header suffix out of range";
    case scpi_error::numeric_data:
      return "Numeric data error";
    case scpi_error::invalid_suffix:
      return "Invalid suffix";
    case scpi_error::character_data:
      return "Character data error";
    case scpi_error::execution:
      return "Execution error";
    case scpi_error::settings_conflict:
      return "Settings conflict";
    case scpi_error::out_of_range:
      return "Data out of range";
    case scpi_error::illegal_value:
      return "Illegal parameter value";
    case scpi_error::stale_data:
      return "Data corrupt or stale";
    case scpi_error::hardware:
      return "Hardware error";
    case scpi_error::queue_overflow:
      return "Queue overflow";
    case scpi_error::input_overrun:
      return "Input buffer overrun";
    case scpi_error::query_interrupted:
      return "Query INTERRUPTED";
    default:
      return "";
  }
}

namespace {

// Thrown by a handler: the error it queues; nothing was changed.
struct Failure {
  int code;
  // Goes after the standard text in the queued error; may be empty.
  std::string detail;
};

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep negative char values away from toupper, where they would be undefined.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// "CHANnel" takes "CHAN" and "CHANNEL" in any case, nothing between.
bool keyword_matches(std::string_view pattern, std::string_view word) {
  // The short form keeps capitals and digits: "CHANnel2" gives "CHAN2", which is how
  // parse_channel() can match a name with its number. A pattern all in capitals, such as "RUN",
  // has just one form.
  std::string short_form;
  for (char ch : pattern) {
    if (std::isupper(static_cast<unsigned char>(ch)) ||
        std::isdigit(static_cast<unsigned char>(ch)))
      short_form.push_back(ch);
  }
  return iequal(word, pattern) || iequal(word, short_form);
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at `sep` outside quoted strings.
std::vector<std::string_view> split(std::string_view s, char sep) {
  // There is at least one part, even for empty input, and neighbouring separators give empty
  // parts, so callers must expect them. A quote that is never closed takes in the rest of the
  // text.
  std::vector<std::string_view> parts;
  char quote = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == sep) {
      parts.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  }
  parts.push_back(s.substr(from));
  return parts;
}

// The kind of suffix a number may carry. With none, no row of the suffix table fits, so anything
// after the number is refused.
enum class Dim { none, volt, second };

// NR1, NR2 or NR3 with an optional suffix of `unit` ("500MV", "2 us").
double parse_real(std::string_view p, Dim unit) {
  std::string_view s = p;
  // from_chars does not take a leading plus sign, so it is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Checking the first character keeps out "inf" and "nan", which from_chars would accept as
  // numbers.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.' ||
                     s.front() == '-')) {
    throw Failure{scpi_error::numeric_data, "not a number: " + std::string(p)};
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // "1E999" fails here through ec, and "-inf", which passes the first check, through isfinite.
  if (ec != std::errc{} || !std::isfinite(v))
    throw Failure{scpi_error::numeric_data, "not a number: " + std::string(p)};
  // from_chars stops at the first character that is not part of the number: "500MV" leaves "MV",
  // and "2 us" leaves " us", trimmed to "us".
  std::string_view suffix =
      trim(std::string_view(end, static_cast<std::size_t>(s.data() + s.size() - end)));
  if (suffix.empty()) return v;
  struct Suffix {
    Dim unit;
    const char* name;
    double scale;
  };
  static constexpr Suffix kSuffixes[] = {
      {Dim::volt, "V", 1},       {Dim::volt, "MV", 1e-3},   {Dim::volt, "UV", 1e-6},
      {Dim::volt, "KV", 1e3},    {Dim::second, "S", 1},     {Dim::second, "MS", 1e-3},
      {Dim::second, "US", 1e-6}, {Dim::second, "NS", 1e-9},
  };
  for (const Suffix& x : kSuffixes) {
    // Case is ignored, so MV is millivolts however it is written: "500MV" gives 500 x 1e-3 = 0.5.
    // A suffix of the other unit is refused, as in a time base given in volts.
    if (x.unit == unit && iequal(suffix, x.name)) return v * x.scale;
  }
  throw Failure{scpi_error::invalid_suffix, std::string(suffix)};
}

std::string nr3(double v) {
  if (std::isnan(v) || std::isinf(v)) return "9.91E+37";  // SCPI's not-a-number
  char b[32];
  // Seven significant digits: 0.5 becomes "5.000000E-01".
  std::snprintf(b, sizeof b, "%.6E", v);
  return b;
}

bool parse_bool(std::string_view p) {
  if (iequal(p, "ON") || p == "1") return true;
  if (iequal(p, "OFF") || p == "0") return false;
  throw Failure{scpi_error::illegal_value, "ON or OFF, not " + std::string(p)};
}

// Returns the index from 0, so "CHAN2" and "channel2" both give 1.
int parse_channel(std::string_view p) {
  for (int ch = 0; ch < 2; ++ch) {
    const std::string n = std::to_string(ch + 1);
    if (keyword_matches("CHANnel" + n, p)) return ch;
  }
  throw Failure{scpi_error::illegal_value, "CHANnel1 or CHANnel2, not " + std::string(p)};
}

// The row whose value is nearest to `v` by ratio; values beyond the first
// and the last row are refused.
template <typename Value>
int nearest_row(double v, int rows, Value value, const char* what) {
  // The values must be positive and rise with the row, since the first and last rows serve as the
  // limits and logarithms are taken.
  const double lo = value(0), hi = value(rows - 1);
  // The tiny margin lets the end rows through when scaling by a suffix has rounded the number.
  // Zero and negative values fail here, before the logarithm.
  if (!(v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9))) {
    char b[96];
    std::snprintf(b, sizeof b, "%s %g; the rows go from %g to %g", what, v, lo, hi);
    throw Failure{scpi_error::out_of_range, b};
  }
  int best = 0;
  for (int r = 1; r < rows; ++r) {
    // Comparing logarithms compares ratios. Between rows of 0.1 and 0.2, a value of 0.145 goes to
    // 0.2 (ratio 1.38 against 1.45), although 0.1 is closer by difference. On a tie the lower row
    // stays.
    if (std::fabs(std::log(v / value(r))) < std::fabs(std::log(v / value(best)))) best = r;
  }
  return best;
}

// The table holds microvolts: 500000 gives 0.5 V.
double vdiv_volts(int row) { return static_cast<double>(vdiv_row(row).per_div_uv) * 1e-6; }
double time_base_seconds(int row) {
  return static_cast<double>(time_base_row(row).label_ns) * 1e-9;
}

const char* mode_name(std::uint8_t sync, std::uint8_t mode) {
  static const char* kAnalog[] = {"RISE", "FALL", "INS", "OUTS"};
  static const char* kDigital[] = {"COND", "DIFF", "CORD", "CAND"};
  // The mask keeps the index inside the four names.
  return (sync == 2 ? kDigital : kAnalog)[mode & 3];
}

}  // namespace

// One command of a line, cut up but not yet looked up. Its views point into the line given to
// execute(), so it must not outlive that call.
struct ScpiInstrument::Unit {
  std::string_view header;  // without a leading colon or the question mark
  bool absolute = false, query = false;
  // Trimmed, in the order written, and empty when the header stands alone.
  std::vector<std::string_view> params;
};

enum class Id {
  idn,
  rst,
  cls,
  opc,
  esr,
  ese,
  sre,
  stb,
  wai,
  tst,
  error,
  error_count,
  version,
  ch_scale,
  ch_coupling,
  ch_display,
  tb_scale,
  trig_source,
  trig_slope,
  trig_mode,
  run,
  stop,
  single,
  wav_source,
  wav_points,
  wav_format,
  wav_preamble,
  wav_data,
  // The measurements must stay last: run() takes each id from here on as a query with an optional
  // source channel. Put other new ids above this one.
  m_freq,
  m_period,
  m_vpp,
  m_vmax,
  m_vmin,
  m_vavg,
  m_vrms,
  m_duty,
};

struct ScpiInstrument::Entry {
  const char* pattern;  // nodes by ':', a '#' after a node takes a channel suffix
  Id id;
  // Which forms exist. dispatch() answers a missing one with an undefined header error, before
  // run() is called.
  bool set, query;
};

// Matched as whole words in any case, with no short forms.
static const ScpiInstrument::Entry kCommon[] = {
    {"*IDN", Id::idn, false, true}, {"*RST", Id::rst, true, false}, {"*CLS", Id::cls, true, false},
    {"*OPC", Id::opc, true, true},  {"*ESR", Id::esr, false, true}, {"*ESE", Id::ese, true, true},
    {"*SRE", Id::sre, true, true},  {"*STB", Id::stb, false, true}, {"*WAI", Id::wai, true, false},
    {"*TST", Id::tst, false, true},
};

// Capitals mark the short form, so the spelling here decides what is accepted. An optional node
// needs an entry of its own, as with SYSTem:ERRor and SYSTem:ERRor:NEXT, which share an id.
static const ScpiInstrument::Entry kTree[] = {
    {"SYSTem:ERRor", Id::error, false, true},
    {"SYSTem:ERRor:NEXT", Id::error, false, true},
    {"SYSTem:ERRor:COUNt", Id::error_count, false, true},
    {"SYSTem:VERSion", Id::version, false, true},
    {"CHANnel#:SCALe", Id::ch_scale, true, true},
    {"CHANnel#:COUPling", Id::ch_coupling, true, true},
    {"CHANnel#:DISPlay", Id::ch_display, true, true},
    {"TIMebase:SCALe", Id::tb_scale, true, true},
    {"TRIGger:SOURce", Id::trig_source, true, true},
    {"TRIGger:SLOPe", Id::trig_slope, true, true},
    {"TRIGger:MODE", Id::trig_mode, true, true},
    {"RUN", Id::run, true, false},
    {"STOP", Id::stop, true, false},
    {"SINGle", Id::single, true, false},
    {"WAVeform:SOURce", Id::wav_source, true, true},
    {"WAVeform:POINts", Id::wav_points, true, true},
    {"WAVeform:FORMat", Id::wav_format, true, true},
    {"WAVeform:PREamble", Id::wav_preamble, false, true},
    {"WAVeform:DATA", Id::wav_data, false, true},
    {"MEASure:FREQuency", Id::m_freq, false, true},
    {"MEASure:PERiod", Id::m_period, false, true},
    {"MEASure:VPP", Id::m_vpp, false, true},
    {"MEASure:VMAX", Id::m_vmax, false, true},
    {"MEASure:VMIN", Id::m_vmin, false, true},
    {"MEASure:VAVerage", Id::m_vavg, false, true},
    {"MEASure:VRMS", Id::m_vrms, false, true},
    {"MEASure:DUTYcycle", Id::m_duty, false, true},
};

ScpiInstrument::ScpiInstrument(ScpiScope& scope, std::string serial, std::string version)
    : scope_(scope), serial_(std::move(serial)), version_(std::move(version)) {
  // *IDN? fields are separated by commas and end the line.
  for (std::string* s : {&serial_, &version_}) {
    // A semicolon is replaced too, since it separates the responses of one message. "1,2" becomes
    // "1-2".
    for (char& ch : *s) {
      if (ch == ',' || ch == ';' || static_cast<unsigned char>(ch) < 0x20 ||
          static_cast<unsigned char>(ch) > 0x7E)
        ch = '-';
    }
    // An empty text becomes "0", so that the reply keeps four filled fields.
    if (s->empty()) *s = "0";
  }
}

// V/div and time base that are already known are taken over without sending them. Coupling,
// trigger source and mode are sent at each start, because the known settings used here do not
// include them.
void ScpiInstrument::start(const ScopeSettings& known) {
  for (int ch = 0; ch < 2; ++ch) vdiv_[ch] = known.vdiv[ch].value_or(ScopeDefaults::vdiv);
  time_base_ = known.time_base.value_or(ScopeDefaults::time_base);
  if (!known.vdiv[0] || !known.vdiv[1]) {
    // A channel already known is passed as nullopt, so the default goes out just for the one that
    // is missing.
    scope_.vdiv(known.vdiv[0] ? std::nullopt : std::optional<int>(vdiv_[0]),
                known.vdiv[1] ? std::nullopt : std::optional<int>(vdiv_[1]));
  }
  if (!known.time_base) scope_.time_base(time_base_);
  send_coupling();
  scope_.sync(sync_);
  scope_.trigger_mode(mode_);
}

// One frame carries both channels, and a channel that is off is sent as coupling 0. Its own
// coupling stays in coupling_ for when it is shown again: couplings 2 and 1 with channel 2 off are
// sent as 2 and 0.
void ScpiInstrument::send_coupling() {
  scope_.coupling(display_[0] ? coupling_[0] : std::uint8_t{0},
                  display_[1] ? coupling_[1] : std::uint8_t{0});
}

// Also puts back the calling client's waveform choices. Its error queue and status registers stay,
// and so do the choices of other clients.
void ScpiInstrument::reset(ScpiClient& c) {
  // Each setting is taken once the scope has it, so that a failure half-way
  // leaves this record true to the scope.
  scope_.vdiv(ScopeDefaults::vdiv, ScopeDefaults::vdiv);
  vdiv_[0] = vdiv_[1] = ScopeDefaults::vdiv;
  scope_.time_base(ScopeDefaults::time_base);
  time_base_ = ScopeDefaults::time_base;
  scope_.coupling(ScopeDefaults::coupling, ScopeDefaults::coupling);
  for (int ch = 0; ch < 2; ++ch) {
    coupling_[ch] = ScopeDefaults::coupling;
    display_[ch] = true;
  }
  scope_.sync(ScopeDefaults::sync);
  sync_ = ScopeDefaults::sync;
  scope_.trigger_mode(ScopeDefaults::mode);
  mode_ = ScopeDefaults::mode;
  running_ = true;
  // Without this, a :STOP after the reset would leave a capture from the old settings readable.
  last_.reset();
  c.wave_source = 0;
  // Read from a fresh client, so the default number of points is written down in one place.
  c.wave_points = ScpiClient{}.wave_points;
  c.wave_format = WaveFormat::byte;
}

void ScpiInstrument::push_error(ScpiClient& c, int code, std::string_view detail) {
  // The event status register keeps the class of every error.
  if (code <= -100 && code > -200)
    c.esr |= 0x20;  // command error
  else if (code <= -200 && code > -300)
    c.esr |= 0x10;  // execution error
  else if (code <= -300 && code > -400)
    c.esr |= 0x08;  // device-specific error
  else if (code <= -400 && code > -500)
    c.esr |= 0x04;  // query error
  // The entry has the form code,"text;detail". Detail is cut to 160 characters, and a double quote
  // in it becomes a single one, which would otherwise end the quoted string early.
  std::string e = std::to_string(code) + ",\"" + scpi_error_text(code);
  if (!detail.empty()) {
    e += ';';
    for (char ch : detail.substr(0, 160)) e += ch == '"' ? '\'' : ch;
  }
  e += '"';
  // When the queue is full, the newest entry gives way to the overflow mark and the new error is
  // dropped, so the oldest errors survive. The status bit set above still records the class of the
  // dropped one.
  if (c.errors.size() >= kScpiErrorQueue) {
    c.errors.back() = std::to_string(scpi_error::queue_overflow) + ",\"Queue overflow\"";
    return;
  }
  c.errors.push_back(std::move(e));
}

// Returns the whole reply with its newline, or an empty string when no unit had anything to
// answer.
std::string ScpiInstrument::execute(ScpiClient& c, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The full line is checked before any unit runs, so one bad byte means that nothing in it is
  // carried out.
  for (char ch : line) {
    const auto u = static_cast<unsigned char>(ch);
    if ((u < 0x20 && ch != '\t') || u > 0x7E) {
      char b[32];
      std::snprintf(b, sizeof b, "byte 0x%02X", u);
      push_error(c, scpi_error::invalid_character, b);
      return "";
    }
  }
  std::string out;
  // Lives for one line, so each new line starts again at the root of the command tree.
  std::vector<std::string> path;
  for (std::string_view part : split(line, ';')) {
    part = trim(part);
    // Empty units, as in "RUN;;STOP" or after a last semicolon, are skipped without an error.
    if (part.empty()) continue;
    Unit u;
    const std::size_t blank = part.find_first_of(" \t");
    // Without a blank the position is npos and substr takes the whole unit. "CHAN1:SCAL 0.5" gives
    // the header "CHAN1:SCAL" and one parameter, "0.5".
    u.header = part.substr(0, blank);
    if (blank != std::string_view::npos) {
      const std::string_view rest = trim(part.substr(blank));
      if (!rest.empty()) {
        for (std::string_view p : split(rest, ',')) u.params.push_back(trim(p));
      }
    }
    // The question mark ends the header, not the unit: in "MEAS:VPP? CHAN2" the source comes after
    // it.
    if (!u.header.empty() && u.header.back() == '?') {
      u.query = true;
      u.header.remove_suffix(1);
    }
    if (!u.header.empty() && u.header.front() == ':') {
      u.absolute = true;
      u.header.remove_prefix(1);
    }
    try {
      dispatch(c, u, path, out);
    } catch (const Failure& f) {
      push_error(c, f.code, f.detail);
    } catch (const PcError& e) {
      // A scope that refused the command gives an execution error; any other trouble with it
      // counts as a hardware error.
      push_error(c,
                 e.status() == ExitStatus::refused ? scpi_error::execution : scpi_error::hardware,
                 e.what());
    }
  }
  if (!out.empty()) out += '\n';
  return out;
}

// Responses of one message are separated by semicolons.
static void append(std::string& out, const std::string& r) {
  // Commands that answer nothing leave r empty, and must not add a stray semicolon.
  if (r.empty()) return;
  if (!out.empty()) out += ';';
  out += r;
}

void ScpiInstrument::dispatch(ScpiClient& c, const Unit& u, std::vector<std::string>& path,
                              std::string& out) {
  auto check_form = [&](const Entry& e) {
    if ((u.query && !e.query) || (!u.query && !e.set))
      throw Failure{scpi_error::undefined_header,
                    std::string(u.header) + (u.query ? "? has no query form" : " is a query only")};
  };
  // Common commands return without touching path, so in "CHAN1:SCAL 1;*OPC?;COUP DC" the last unit
  // still means channel 1.
  if (!u.header.empty() && u.header.front() == '*') {
    for (const Entry& e : kCommon) {
      if (iequal(u.header, e.pattern)) {
        check_form(e);
        std::string r;
        run(c, e, {}, u, r);
        append(out, r);
        return;
      }
    }
    throw Failure{scpi_error::undefined_header, std::string(u.header)};
  }
  // Relative headers continue from the previous command's node.
  std::vector<std::string> words = u.absolute ? std::vector<std::string>{} : path;
  // After "TRIG:SOUR EXT" the path is TRIG, so "SLOP POS" is looked up as TRIG:SLOP. A full header
  // later in the same line therefore needs its leading colon, or it would be read as
  // TRIG:TRIG:SLOP.
  for (std::string_view w : split(u.header, ':')) words.emplace_back(w);
  for (const std::string& w : words) {
    if (w.empty())
      throw Failure{scpi_error::syntax, "empty header node in " + std::string(u.header)};
  }
  for (const Entry& e : kTree) {
    const auto nodes = split(e.pattern, ':');
    // The number of nodes must agree, so a header that stops part-way down the tree is undefined.
    if (nodes.size() != words.size()) continue;
    std::vector<int> suffixes;
    bool match = true;
    for (std::size_t k = 0; k < nodes.size() && match; ++k) {
      std::string_view node = nodes[k], word = words[k];
      const bool takes_suffix = node.ends_with('#');
      if (takes_suffix) node.remove_suffix(1);
      // Finds where the digits at the end of the word begin: "CHAN2" splits into "CHAN" and "2".
      std::size_t digits = word.size();
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(word[digits - 1]))) --digits;
      const std::string_view number = word.substr(digits);
      if (!keyword_matches(node, word.substr(0, digits))) {
        match = false;
      } else if (takes_suffix) {
        // A channel node without a number means channel 1.
        int n = 1;
        if (!number.empty()) {
          auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
          // On overflow from_chars leaves n at 1, which would pick channel 1. Zero makes the range
          // check below refuse it.
          if (ec != std::errc{}) n = 0;
        }
        suffixes.push_back(n);
      } else if (!number.empty()) {
        // A number after a node that takes none, as in "RUN2", is no match.
        match = false;
      }
    }
    if (!match) continue;
    // Checked once the whole header has matched, so "CHAN3:SCAL" reports a bad suffix instead of
    // an undefined header.
    for (int n : suffixes) {
      if (n < 1 || n > 2)
        throw Failure{scpi_error::suffix_out_of_range,
                      std::string(u.header) + ": channels are 1 and 2"};
    }
    // Set before the command runs, so the next relative header still finds its node if this one
    // fails. The last word is left out; "RUN" leaves the path empty.
    path.assign(words.begin(), words.end() - 1);
    check_form(e);
    // The response is collected apart, so a handler that throws leaves nothing of it in the reply.
    std::string r;
    run(c, e, suffixes, u, r);
    append(out, r);
    return;
  }
  throw Failure{scpi_error::undefined_header, std::string(u.header)};
}

// While running, each call takes a fresh capture, so "MEAS:VPP?;FREQ?" measures two different
// ones; after :SINGle both read the same. The returned reference and acq point into last_ and hold
// only until the next capture or reset.
const Trace& ScpiInstrument::trace_for(ScpiClient& c, int ch, const Acquisition*& acq) {
  if (running_) {
    std::optional<int> v[2];
    v[ch] = vdiv_[ch];
    last_ = scope_.acquire({ch}, c.wave_points, v, time_base_);
  }
  // The channel can be absent from a capture, for example after :SINGle with that channel switched
  // off.
  const Trace* t = last_ ? last_->channel(ch) : nullptr;
  if (!t) {
    throw Failure{scpi_error::stale_data, "no capture of channel " + std::to_string(ch + 1) +
                                              " since :STOP; send :SINGle or :RUN"};
  }
  acq = &*last_;
  return *t;
}

// Starts no capture. While running it describes the next one from the present settings.
std::string ScpiInstrument::preamble(const ScpiClient& c) {
  std::size_t points = c.wave_points;
  int vdiv = vdiv_[c.wave_source], tb = time_base_;
  // Once stopped, the kept capture supplies the values, since V/div, time base or points may have
  // been changed after it was taken.
  if (!running_ && last_) {
    if (const Trace* t = last_->channel(c.wave_source)) {
      points = t->rows.size();
      vdiv = t->vdiv;
      tb = last_->time_base;
    }
  }
  // The codes sent are the scope's own bytes, oldest first: volts are
  // (code - 129) x one step, as 126 - (255 - code) steps.
  const int format = c.wave_format == WaveFormat::byte   ? 0
                     : c.wave_format == WaveFormat::word ? 1
                                                         : 4;
  const double step = static_cast<double>(vdiv_row(vdiv).step_uv) * 1e-6;
  const double dt = static_cast<double>(time_base_row(tb).sample_ns) * 1e-9;
  // The last three fields are the volt step, origin and reference. With a step of 0.02 V, code 139
  // reads as (139 - 129) x 0.02 = 0.2 V.
  return std::to_string(format) + ",0," + std::to_string(points) + ",1," + nr3(dt) + "," + nr3(0) +
         ",0," + nr3(step) + "," + nr3(0) + ",129";
}

// ASCII goes out as plain numbers with commas, the other formats as a block that begins with its
// length.
std::string ScpiInstrument::waveform_data(ScpiClient& c) {
  const Acquisition* acq = nullptr;
  const Trace& t = trace_for(c, c.wave_source, acq);
  std::string body;
  if (c.wave_format == WaveFormat::ascii) {
    body.reserve(t.rows.size() * 10);
    for (const SampleRow& r : t.rows) {
      if (!body.empty()) body += ',';
      body += format_scaled(r.microvolts, 6);
    }
    return body;
  }
  const bool word = c.wave_format == WaveFormat::word;
  body.reserve(t.rows.size() * (word ? 2 : 1));
  for (const SampleRow& r : t.rows) {
    // Turns the stored value back into the scope's complemented byte: raw 126 is sent as 129, the
    // preamble's reference, and reads as 0 V.
    const auto code = static_cast<char>(255 - r.raw);
    if (word) body += '\0';  // most significant byte first
    body += code;
  }
  const std::string n = std::to_string(body.size());
  // The digit after # tells how many digits the length has, and the length counts bytes, not
  // samples: 1000 points give "#41000" as bytes and "#42000" as words. Readers must go by it,
  // since the data may contain newline bytes.
  return "#" + std::to_string(n.size()) + n + body;
}

void ScpiInstrument::run(ScpiClient& c, const Entry& e, const std::vector<int>& suffixes,
                         const Unit& u, std::string& out) {
  // Set commands that take no parameter. A new one must be added here, or run() will demand a
  // value for it.
  static constexpr Id kNoValue[] = {Id::rst, Id::cls,  Id::opc,   Id::wai,
                                    Id::run, Id::stop, Id::single};
  const bool no_value =
      std::find(std::begin(kNoValue), std::end(kNoValue), e.id) != std::end(kNoValue);
  const std::size_t wants = u.query || no_value ? 0 : 1;
  // Queries of a measurement take an optional source.
  const bool optional_source = e.id >= Id::m_freq;
  if (u.params.size() > (optional_source ? 1 : wants))
    throw Failure{scpi_error::parameter_not_allowed, std::string(u.header)};
  if (u.params.size() < wants) throw Failure{scpi_error::missing_parameter, std::string(u.header)};
  const std::string_view p = u.params.empty() ? std::string_view{} : u.params[0];
  if (!u.params.empty() && p.empty())
    throw Failure{scpi_error::missing_parameter, std::string(u.header)};
  // Suffixes count from 1 and the arrays from 0. Commands without a channel get 0 and do not use
  // it.
  const int ch = suffixes.empty() ? 0 : suffixes[0] - 1;

  switch (e.id) {
    case Id::idn:
      out += "Zelvik3,Zelvik3 oscilloscope," + serial_ + "," + version_;
      return;
    case Id::rst:
      reset(c);
      return;
    case Id::cls:
      c.errors.clear();
      c.esr = 0;
      return;
    case Id::opc:
      if (u.query)
        out += '1';
      else
        c.esr |= 0x01;  // every command is complete when the next is read
      return;
    case Id::esr:
      out += std::to_string(c.esr);
      // Reading the event register clears it.
      c.esr = 0;
      return;
    case Id::ese:
    case Id::sre: {
      std::uint8_t& reg = e.id == Id::ese ? c.ese : c.sre;
      if (u.query) {
        out += std::to_string(reg);
        return;
      }
      const double v = parse_real(p, Dim::none);
      // Checked as a double, before the cast, so 256 or 3.5 is refused instead of being cut to
      // fit.
      if (v < 0 || v > 255 || v != std::floor(v))
        throw Failure{scpi_error::out_of_range, "0 to 255"};
      reg = static_cast<std::uint8_t>(v);
      return;
    }
    case Id::stb: {
      // Bit 0x40 sums up the others through the enable mask, so it must come last. With an error
      // queued and esr, ese and sre all 0x20, the result is 0x04 + 0x20 + 0x40 = 100. Reading it
      // clears nothing.
      std::uint8_t stb = 0;
      if (!c.errors.empty()) stb |= 0x04;
      if (c.esr & c.ese) stb |= 0x20;
      if (stb & c.sre) stb |= 0x40;
      out += std::to_string(stb);
      return;
    }
    case Id::wai:
      // Nothing to wait for: each command has finished before the next is read.
      return;
    case Id::tst:
      out += '0';
      return;
    case Id::error:
      if (c.errors.empty()) {
        out += "0,\"No error\"";
      } else {
        // Oldest first, and reading an error removes it.
        out += c.errors.front();
        c.errors.pop_front();
      }
      return;
    case Id::error_count:
      out += std::to_string(c.errors.size());
      return;
    case Id::version:
      out += "1999.0";
      return;

    case Id::ch_scale:
      if (u.query) {
        out += nr3(vdiv_volts(vdiv_[ch]));
      } else {
        // The request is rounded to a row of the scope, so a later query can return a different
        // value from the one sent.
        const int row = nearest_row(parse_real(p, Dim::volt), kVdivRows, vdiv_volts, "V/div");
        std::optional<int> a, b;
        (ch == 0 ? a : b) = row;
        // The scope comes first: if it throws, vdiv_ still holds the old row.
        scope_.vdiv(a, b);
        vdiv_[ch] = row;
      }
      return;
    case Id::ch_coupling:
      if (u.query) {
        out += coupling_[ch] == 2 ? "DC" : "AC";
      } else {
        std::uint8_t v;
        if (iequal(p, "AC"))
          v = 1;
        else if (iequal(p, "DC"))
          v = 2;
        else
          throw Failure{scpi_error::illegal_value, "AC or DC, not " + std::string(p)};
        // send_coupling() reads the members, so the new value must be stored before sending and
        // put back if that fails. For a channel that is off it is just stored, and goes out when
        // the channel is shown.
        const std::uint8_t was = coupling_[ch];
        coupling_[ch] = v;
        try {
          if (display_[ch]) send_coupling();
        } catch (...) {
          coupling_[ch] = was;
          throw;
        }
      }
      return;
    case Id::ch_display:
      if (u.query) {
        out += display_[ch] ? '1' : '0';
      } else {
        const bool was = display_[ch];
        display_[ch] = parse_bool(p);
        try {
          send_coupling();
        } catch (...) {
          display_[ch] = was;
          throw;
        }
      }
      return;
    case Id::tb_scale:
      if (u.query) {
        out += nr3(time_base_seconds(time_base_));
      } else {
        const int row =
            nearest_row(parse_real(p, Dim::second), kTimeBaseRows, time_base_seconds, "time base");
        scope_.time_base(row);
        time_base_ = row;
      }
      return;
    case Id::trig_source:
      if (u.query) {
        out += sync_ == 0 ? "OFF" : sync_ == 1 ? "CHAN2" : sync_ == 2 ? "EXT" : "NONE";
      } else {
        // Words that name no channel make parse_channel() throw an illegal value error, so just
        // channel 1 reaches the settings conflict.
        std::uint8_t v;
        if (iequal(p, "OFF"))
          v = 0;
        else if (keyword_matches("EXTernal", p))
          v = 2;
        else if (parse_channel(p) == 1)
          v = 1;
        else
          throw Failure{scpi_error::settings_conflict,
                        "the scope takes its source number, where 0 turns the trigger off, so "
                        "channel 1 cannot be chosen from the PC"};
        scope_.sync(v);
        sync_ = v;
      }
      return;
    case Id::trig_slope:
    case Id::trig_mode:
      if (u.query) {
        // POS and NEG are given for the two edge modes of a source other than EXT; in other cases
        // the slope query answers like the mode query, as both share mode_.
        if (e.id == Id::trig_slope && sync_ != 2 && mode_ < 2)
          out += mode_ == 0 ? "POS" : "NEG";
        else
          out += mode_name(sync_, mode_);
      } else {
        static const char* kNames[][2] = {
            {"POSitive", "RISE"}, {"NEGative", "FALL"}, {"INSide", "COND"}, {"OUTSide", "DIFF"}};
        static const char* kMore[] = {nullptr, nullptr, "CORD", "CAND"};
        std::optional<std::uint8_t> v;
        for (std::uint8_t k = 0; k < 4 && !v; ++k) {
          if (keyword_matches(kNames[k][0], p) || iequal(p, kNames[k][1]) ||
              (kMore[k] && iequal(p, kMore[k])))
            v = k;
        }
        if (!v)
          throw Failure{scpi_error::illegal_value,
                        "POSitive, NEGative, INSide or OUTSide (digital: COND, DIFF, CORD, CAND), "
                        "not " +
                            std::string(p)};
        scope_.trigger_mode(*v);
        mode_ = *v;
      }
      return;
    case Id::run:
      // Sends nothing to the scope; the next waveform or measurement query takes the capture.
      running_ = true;
      return;
    case Id::stop:
      // If the scope cannot be stopped this throws, and the instrument stays in the running state.
      scope_.stop();
      running_ = false;
      return;
    case Id::single: {
      std::vector<int> chans;
      std::optional<int> v[2];
      for (int k = 0; k < 2; ++k) {
        if (display_[k]) chans.push_back(k), v[k] = vdiv_[k];
      }
      if (chans.empty()) throw Failure{scpi_error::settings_conflict, "both channels are off"};
      // Captures the channels that are on, together. Should it fail, the earlier capture and the
      // running state stay as they were.
      last_ = scope_.acquire(chans, c.wave_points, v, time_base_);
      // From here on queries read this capture instead of taking new ones.
      running_ = false;
      return;
    }
    case Id::wav_source:
      if (u.query)
        out += "CHAN" + std::to_string(c.wave_source + 1);
      else
        c.wave_source = parse_channel(p);
      return;
    case Id::wav_points:
      if (u.query) {
        out += std::to_string(c.wave_points);
      } else {
        const double v = parse_real(p, Dim::none);
        // The limits are tested on the double, so the cast below cannot overflow.
        if (v < 1 || v > protocol::kMaxSamples || v != std::floor(v))
          throw Failure{scpi_error::out_of_range,
                        "whole points from 1 to " + std::to_string(protocol::kMaxSamples)};
        c.wave_points = static_cast<std::uint32_t>(v);
      }
      return;
    case Id::wav_format:
      if (u.query) {
        out += c.wave_format == WaveFormat::byte   ? "BYTE"
               : c.wave_format == WaveFormat::word ? "WORD"
                                                   : "ASC";
      } else if (iequal(p, "BYTE")) {
        c.wave_format = WaveFormat::byte;
      } else if (iequal(p, "WORD")) {
        c.wave_format = WaveFormat::word;
      } else if (keyword_matches("ASCii", p)) {
        c.wave_format = WaveFormat::ascii;
      } else {
        throw Failure{scpi_error::illegal_value, "BYTE, WORD or ASCii, not " + std::string(p)};
      }
      return;
    case Id::wav_preamble:
      out += preamble(c);
      return;
    case Id::wav_data:
      out += waveform_data(c);
      return;
    default:
      // Each case above returns, so just the measurement ids get past the switch.
      break;
  }
  // The measurements, from the same analysis as `measure`.
  const int source = u.params.empty() ? c.wave_source : parse_channel(p);
  const Acquisition* acq = nullptr;
  const Trace& t = trace_for(c, source, acq);
  const Measurements m = measure(t.volts(), acq->sample_s());
  double v = NAN;
  switch (e.id) {
    case Id::m_freq:
      v = m.frequency_hz;
      break;
    case Id::m_period:
      v = m.period_s;
      break;
    case Id::m_vpp:
      v = m.vpp;
      break;
    case Id::m_vmax:
      v = m.vmax;
      break;
    case Id::m_vmin:
      v = m.vmin;
      break;
    case Id::m_vavg:
      v = m.mean;
      break;
    case Id::m_vrms:
      v = m.rms;
      break;
    case Id::m_duty:
      v = m.duty_percent;
      break;
    default:
      break;
  }
  // A result that is not finite goes out as 9.91E+37, so the client still gets a number to parse.
  out += nr3(v);
}

}  // namespace zelvik3::pc
