/*
 * Turns one command line into one run against the oscilloscope and an exit status. run_cli
 * registers the command structs with CLI11 through row, lets the parser fill their strings, then
 * settles the time-out, port and state file in a Session and calls the chosen command's run.
 * Values stay text until parse_number and the helpers beside it convert them, so a bad one is
 * refused in this program's wording. capture, measure and fft pass through resolve, which falls
 * back on the settings kept in the state file. Failures travel as exceptions up to run_cli, which
 * prints them.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "acquisition.hpp"
#include "analysis.hpp"
#include "autoset.hpp"
#include "errors.hpp"
#include "board/output_file.h"
#include "plot.hpp"
#include "progress.hpp"
#include "protocol.hpp"
#include "scales.hpp"
#include "scope_link.hpp"
#include "scpi_server.hpp"
#include "serial_port.hpp"
#include "session.hpp"
#include "view.hpp"

#ifndef ZELVIK3_PC_VERSION
// Used when the build does not define a version itself.
#define ZELVIK3_PC_VERSION "0"
#endif

namespace zelvik3::pc {
namespace {

namespace fs = std::filesystem;
using protocol::Command;

// The status numbers listed here are what scripts rely on, so this text and the ExitStatus values
// have to change together.
constexpr const char* kFooter =
    R"(V/div: a row 0..11 or its value (10mV ... 50V); time base: a row 0..20 or its value per
division (250ns ... 1s). The port may be "auto": the one listed port whose scope answers.

exit status: 0 done, 1 local file trouble, 2 bad command line, 3 port missing or unusable,
4 time-out, 5 damaged or unexpected reply, 6 the scope answered with an error
)";

// Marked noreturn so that the converters below can end with this call instead of a return value,
// and so that an optional may be dereferenced right after the check that calls it.
[[noreturn]] void usage_error(const std::string& msg) {
  throw PcError(ExitStatus::usage, msg + " (see zelvik3-pc --help)");
}

long parse_number(const std::string& text, const std::string& what, long lo, long hi) {
  long v = 0;
  // from_chars takes no leading space or plus sign and reports overflow through ec. It also stops
  // quietly at the first character it cannot use, so "12x" yields 12 with p short of the end;
  // comparing p with the end is what refuses it. An empty text fails through ec.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || v < lo || v > hi) {
    usage_error(what + " must be a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text + "'");
  }
  return v;
}

// Gives channel numbers, 0 for A and 1 for B, in the order they are to be captured, so "b,a" puts
// B first. No entry repeats a channel or is empty, and the callers index two-element arrays with
// the numbers.
std::vector<int> channels_of(const std::string& text) {
  static const std::map<std::string, std::vector<int>> kNames = {
      {"a", {0}},      {"A", {0}},      {"b", {1}},      {"B", {1}},     {"a,b", {0, 1}},
      {"A,B", {0, 1}}, {"b,a", {1, 0}}, {"B,A", {1, 0}}, {"ab", {0, 1}}, {"both", {0, 1}}};
  if (auto it = kNames.find(text); it != kNames.end()) return it->second;
  usage_error("--channel must be a, b or a,b, not '" + text + "'");
}

int vdiv_of(const std::string& text) {
  auto r = parse_vdiv(text);
  if (!r) usage_error("unknown V/div '" + text + "'; choose a row: " + vdiv_choices());
  return *r;
}

int time_base_of(const std::string& text) {
  auto r = parse_time_base(text);
  if (!r) usage_error("unknown time base '" + text + "'; choose a row: " + time_base_choices());
  return *r;
}

// These bytes go to the scope as they are. A channel left out is not handled here: Coupling::check
// puts kCouplingKeep in its place.
std::uint8_t coupling_of(const std::string& text) {
  if (text == "off") return 0;
  if (text == "ac") return 1;
  if (text == "dc") return 2;
  usage_error("coupling must be off, ac or dc, not '" + text + "'");
}

// Looks for a name first and then for a single digit 0 to 3, so a byte without a name can still be
// sent: "3" works for the sync source although none of its names maps to 3. The list of names is
// built for the error message and comes out in the map's alphabetical order.
std::uint8_t choice_of(const std::string& text, const std::string& what,
                       const std::map<std::string, std::uint8_t>& names) {
  if (auto it = names.find(text); it != names.end()) return it->second;
  std::string list;
  for (const auto& [n, v] : names) list += (list.empty() ? "" : ", ") + n;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') {
    return static_cast<std::uint8_t>(text[0] - '0');
  }
  usage_error(what + " must be one of " + list + " or 0..3, not '" + text + "'");
}

Window window_of(const std::string& text) {
  if (text == "hann") return Window::hann;
  if (text == "flat-top" || text == "flattop") return Window::flat_top;
  if (text == "rectangular" || text == "none") return Window::rectangular;
  usage_error("--window must be hann, flat-top or rectangular, not '" + text + "'");
}

fs::path numbered(const fs::path& p, int k, int count) {
  if (count == 1) return p;
  std::string n = std::to_string(k);
  n.insert(0, std::to_string(count).size() - n.size(), '0');
  fs::path out = p;
  out.replace_filename(p.stem().string() + "-" + n + p.extension().string());
  return out;
}

// Called before the port is opened, so that a path that cannot be written is reported before any
// capture is waited for. It ends with status 1, local file trouble, not with the usage status.
void check_output(const std::string& option, const fs::path& file) {
  const board::OutputTarget t = board::resolve_output(file.string());
  if (!t.error.empty()) throw PcError(ExitStatus::failure, option + ": " + t.error);
}

// An output that is also another output, the state file or the port would
// lose what the other holds.
void check_distinct(const Session& s, std::vector<board::NamedFile> files) {
  // The state file joins the list as something this program writes, the port as something it does
  // not. An empty state path means there is no file to compare.
  if (!s.state.path().empty()) files.push_back({"--state", s.state.path().string(), true});
  files.push_back({"--port", s.port, false});
  if (std::string e = board::check_distinct(files); !e.empty()) usage_error(e);
}

// The comparison is case-sensitive, so FILE.SR is written as CSV.
bool is_sigrok_file(const fs::path& p) { return p.extension() == ".sr"; }

// The options of every command that captures.
struct CaptureOptions {
  std::string channel = "a,b";
  std::string samples;
  std::string vdiv, timebase;
  std::string capture_timeout = "5000";
  void add_to(CLI::App* c, const std::string& default_samples, bool channel_required) {
    // The default is stored first, and CLI11 overwrites it only when the option is given. An empty
    // default turns --samples into a required option, which is how capture differs from measure
    // and fft.
    samples = default_samples;
    auto* o =
        c->add_option("--channel", channel, "a, b or a,b (both from captures one after the other)")
            ->type_name("CH");
    if (channel_required) o->required();
    c->add_option("--samples", samples,
                  "samples per channel, 1.." + std::to_string(protocol::kMaxSamples) +
                      (default_samples.empty() ? "" : " (default " + default_samples + ")"))
        ->type_name("N")
        ->required(default_samples.empty());
    c->add_option("--vdiv", vdiv, "set this V/div on each captured channel first")->type_name("V");
    c->add_option("--timebase", timebase, "set this time base first")->type_name("T");
    c->add_option("--capture-timeout", capture_timeout,
                  "wait for the data frame (the trigger), ms (default 5000)")
        ->type_name("MS");
  }
};

// The checked form of CaptureOptions. set_vdiv and set_tb hold only what the command line asked
// for and must be sent; vdiv and tb hold what the capture will be scaled with, whether asked for
// or remembered. vdiv is indexed by channel number, not by position in channels.
struct Resolved {
  std::vector<int> channels;
  std::uint32_t samples = 0;
  std::optional<int> set_vdiv, set_tb;
  std::optional<int> vdiv[2];
  int tb = 0;
  std::chrono::milliseconds capture_timeout{5000};
};

// Checks the whole capture before the port is touched.
Resolved resolve(const Session& s, const CaptureOptions& o) {
  Resolved r;
  r.channels = channels_of(o.channel);
  r.samples =
      static_cast<std::uint32_t>(parse_number(o.samples, "--samples", 1, protocol::kMaxSamples));
  r.capture_timeout = std::chrono::milliseconds(
      parse_number(o.capture_timeout, "--capture-timeout", 1, 86'400'000));
  if (!o.vdiv.empty()) r.set_vdiv = vdiv_of(o.vdiv);
  if (!o.timebase.empty()) r.set_tb = time_base_of(o.timebase);
  // The rows kept from earlier commands stand in for options left out. Samples arrive as bare
  // converter codes, so without a known V/div and time base they could not be turned into volts
  // and seconds; the capture is refused instead of guessed.
  const ScopeSettings known = s.state.load();
  for (int ch : r.channels) {
    // A row given on the command line wins over the remembered one and applies to each captured
    // channel. A channel that is not captured stays empty here and is never asked for.
    r.vdiv[ch] = r.set_vdiv ? r.set_vdiv : known.vdiv[ch];
    if (!r.vdiv[ch]) {
      usage_error(std::string("the V/div of channel ") + channel_letter(ch) +
                  " is not known: give --vdiv (it is then set on the scope) or set it with `vdiv`");
    }
  }
  const std::optional<int> tb = r.set_tb ? r.set_tb : known.time_base;
  if (!tb) {
    usage_error(
        "the time base is not known: give --timebase (it is then set on the scope) or "
        "set it with `timebase`");
  }
  r.tb = *tb;
  return r;
}

// Sends only what the command line named; remembered values are taken to be in force on the scope
// already. It has to run before acquire, which is told the rows in r and not asked to set them.
void apply_settings(const Session& s, ScopeLink& link, const Resolved& r) {
  if (r.set_vdiv) {
    std::optional<int> a, b;
    // Picks the variable by channel number, so "b,a" and "a,b" send the same pair, and a channel
    // that is not captured stays empty and is left as it is.
    for (int ch : r.channels) (ch == 0 ? a : b) = r.set_vdiv;
    send_vdiv(s, link, a, b);
  }
  if (r.set_tb) send_time_base(s, link, *r.set_tb);
}

std::string channels_text(const std::vector<int>& channels) {
  std::string t;
  for (int ch : channels) t += (t.empty() ? "" : "+") + std::string(1, channel_letter(ch));
  return t;
}

struct CaptureCommand {
  CaptureOptions o;
  std::string out, plot, count = "1";
  bool no_plot = false;
};

// Everything that can be refused is refused before SerialPort is constructed. After that each
// capture is written as soon as it arrives, so a failure at capture 7 leaves the files of the
// first six in place.
int run_capture(const Session& s, const CaptureCommand& c) {
  const Resolved r = resolve(s, c.o);
  const fs::path out = c.out;
  const int count = static_cast<int>(parse_number(c.count, "--count", 1, 1'000'000));
  if (!c.plot.empty() && c.no_plot) usage_error("give either --plot or --no-plot");
  std::optional<fs::path> plot;
  if (!c.plot.empty()) {
    plot = fs::path(c.plot);
  } else if (!c.no_plot) {
    // Unless told otherwise the plot lands beside the data: run.csv gives run.png. Since --out may
    // itself end in .png, this derived name goes through check_distinct as well.
    plot = fs::path(out).replace_extension(".png");
  }
  // Only the names of capture 1 are tried; numbered changes nothing but the file name, so the
  // later ones go into the same folder.
  check_output("--out", numbered(out, 1, count));
  if (plot) check_output("--plot", numbered(*plot, 1, count));
  std::vector<board::NamedFile> files{{"--out", numbered(out, 1, count).string(), true}};
  if (plot) files.push_back({"--plot", numbered(*plot, 1, count).string(), true});
  check_distinct(s, files);

  SerialPort port(s.port);
  ScopeLink link(port, s.timeout);
  apply_settings(s, link, r);

  ProgressBar bar(s.err, count, s.err_is_tty);
  for (int k = 1; k <= count; ++k) {
    Acquisition a;
    try {
      // The bar counts finished captures, hence k - 1 while capture k is still coming in; got and
      // total move it within that capture.
      a = acquire(link, r.channels, r.samples, r.vdiv, r.tb, r.capture_timeout,
                  [&](std::size_t got, std::size_t total) { bar.update(k - 1, got, total); });
    } catch (...) {
      // The bar is ended before the error leaves, so that the message run_cli prints does not land
      // on the bar's line.
      bar.finish();
      throw;
    }
    const fs::path file = numbered(out, k, count);
    std::string written = file.string();
    // The data goes out before the plot, so a plot that fails does not cost the samples already
    // stored.
    try {
      if (is_sigrok_file(file)) {
        write_sigrok_session(file, a);
      } else {
        write_file_atomically(file, acquisition_csv(a));
      }
      if (plot) {
        const fs::path png = numbered(*plot, k, count);
        const std::string title = "Zelvik3 channel " + channels_text(r.channels) + ", " +
                                  std::to_string(r.samples) + " samples" +
                                  (count > 1 ? ", capture " + std::to_string(k) : "");
        write_file_atomically(png, plot_png(a, title));
        written += ", " + png.string();
      }
    } catch (const std::runtime_error& e) {
      // A PcError already carries its exit status and passes unchanged. Other runtime errors, such
      // as those from write_file_atomically, become status 1.
      if (dynamic_cast<const PcError*>(&e)) throw;
      bar.finish();
      throw PcError(ExitStatus::failure, e.what());
    }
    // The bar is on s.err and the next line goes to s.out, which are often the same terminal, so
    // the bar is wiped first and drawn again by capture_done.
    bar.clear();
    s.out << "wrote " << written << "\n" << std::flush;
    bar.capture_done(k);
  }
  bar.finish();
  return 0;
}

// The one-shot capture behind measure and fft. The port and link are locals, so both are gone
// before the caller starts to calculate or print.
Acquisition capture_once(const Session& s, const Resolved& r) {
  SerialPort port(s.port);
  ScopeLink link(port, s.timeout);
  apply_settings(s, link, r);
  ProgressBar bar(s.err, 1, s.err_is_tty);
  try {
    Acquisition a = acquire(link, r.channels, r.samples, r.vdiv, r.tb, r.capture_timeout,
                            [&](std::size_t got, std::size_t total) { bar.update(0, got, total); });
    bar.clear();
    bar.finish();
    return a;
  } catch (...) {
    bar.finish();
    throw;
  }
}

std::string si(double v, const char* unit) { return si_text(v, unit, "u"); }

std::string json_number(double v) {
  // JSON has no notation for NaN or infinity, and measure uses NaN for values without a meaning,
  // so those fields become null.
  if (std::isnan(v) || std::isinf(v)) return "null";
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// A capture whose samples are all one value has nothing to measure a period
// or a spectrum from: a DC level, or a signal the time base samples at a
// multiple of its frequency (every sample at one phase). Say so rather
// than print floor values.
std::optional<std::string> flat_note(const Trace& t, const Acquisition& a) {
  const auto v = t.volts();
  // Searches for the first pair of neighbours that differ; finding one proves the signal is not
  // flat. No samples at all give no note, while a single sample has no neighbour and counts as
  // flat.
  if (v.empty() || std::adjacent_find(v.begin(), v.end(), std::not_equal_to<>()) != v.end())
    return std::nullopt;
  return "channel " + std::string(1, channel_letter(t.channel)) + ": flat, all " +
         std::to_string(v.size()) + " samples read " +
         (v.front() == 0 ? std::string("0 V") : si(v.front(), "V")) +
         " (a DC level, or a signal under-sampled at " + time_base_row(a.time_base).label +
         ": try a faster time base)";
}

// A period of fewer than four samples is at the edge of what the sample
// rate can show: an alias is as likely as the real frequency.
std::optional<std::string> under_sampled_note(const Trace& t, const Measurements& m,
                                              const Acquisition& a) {
  // NaN is tested first because it compares false with everything and would otherwise fall through
  // to the note. At 1 us a sample, a period of 3.5 us gets the note and one of 4 us does not.
  if (std::isnan(m.period_s) || m.period_s >= 4 * a.sample_s()) return std::nullopt;
  return "channel " + std::string(1, channel_letter(t.channel)) +
         ": the period is under 4 samples: the signal may be under-sampled at " +
         time_base_row(a.time_base).label + " (try a faster time base)";
}

struct MeasureCommand {
  CaptureOptions o;
  bool json = false;
};

// Measures each trace once and then prints either JSON or a table from the same rows. The vectors
// m and flat run parallel to a.traces, so index k means the same channel in all three.
int run_measure(const Session& s, const MeasureCommand& c) {
  const Resolved r = resolve(s, c.o);
  const Acquisition a = capture_once(s, r);
  // One row serves both outputs: name and unit for the table, key for JSON. The member pointer
  // lets a single loop read each field, so a new measurement needs only a new row here. The keys
  // are what scripts read, so renaming one breaks them.
  struct Row {
    const char* name;
    const char* key;
    const char* unit;
    double Measurements::*field;
  };
  static const Row kRows[] = {
      {"frequency", "frequency_hz", "Hz", &Measurements::frequency_hz},
      {"period", "period_s", "s", &Measurements::period_s},
      {"Vpp", "vpp_v", "V", &Measurements::vpp},
      {"Vmax", "vmax_v", "V", &Measurements::vmax},
      {"Vmin", "vmin_v", "V", &Measurements::vmin},
      {"mean", "mean_v", "V", &Measurements::mean},
      {"RMS", "rms_v", "V", &Measurements::rms},
      {"duty", "duty_percent", "%", &Measurements::duty_percent},
      {"rise", "rise_s", "s", &Measurements::rise_s},
      {"fall", "fall_s", "s", &Measurements::fall_s},
  };
  std::vector<Measurements> m;
  std::vector<std::string> notes;
  std::vector<bool> flat;
  for (const Trace& t : a.traces) {
    m.push_back(measure(t.volts(), a.sample_s()));
    // A channel gets at most one note. Flatness is looked at first, because a flat channel has no
    // period for the second note to judge.
    auto note = flat_note(t, a);
    flat.push_back(note.has_value());
    if (!note) note = under_sampled_note(t, m.back(), a);
    if (note) notes.push_back(*note);
  }
  // JSON carries flatness as a field of each channel. The notes in words belong to the table and
  // are not printed here, which keeps the output one valid object.
  if (c.json) {
    s.out << "{\"time_base\": \"" << time_base_row(a.time_base).label
          << "\", \"sample_s\": " << json_number(a.sample_s()) << ", \"samples\": " << r.samples
          << ", \"channels\": {";
    for (std::size_t k = 0; k < m.size(); ++k) {
      s.out << (k ? ", " : "") << "\"" << channel_letter(a.traces[k].channel) << "\": {\"vdiv\": \""
            << vdiv_row(a.traces[k].vdiv).label << "\"";
      for (const Row& row : kRows)
        s.out << ", \"" << row.key << "\": " << json_number(m[k].*row.field);
      s.out << ", \"flat\": " << (flat[k] ? "true" : "false") << "}";
    }
    s.out << "}}\n";
    return 0;
  }
  char line[160];
  std::snprintf(line, sizeof line, "%-10s", "");
  s.out << line;
  for (const Trace& t : a.traces) {
    std::snprintf(line, sizeof line, "  %-14s",
                  (std::string("channel ") + channel_letter(t.channel)).c_str());
    s.out << line;
  }
  s.out << "\n";
  for (const Row& row : kRows) {
    std::snprintf(line, sizeof line, "%-10s", row.name);
    s.out << line;
    for (const Measurements& mm : m) {
      const double v = mm.*row.field;
      std::string text;
      // The percentage is formatted here instead of by si, and NaN, as when the signal has no duty
      // to measure, shows as a dash.
      if (row.unit[0] == '%') {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f %%", v);
        text = std::isnan(v) ? "-" : b;
      } else {
        text = si(v, row.unit);
      }
      std::snprintf(line, sizeof line, "  %-14s", text.c_str());
      s.out << line;
    }
    s.out << "\n";
  }
  for (const std::string& n : notes) s.out << n << "\n";
  return 0;
}

struct FftCommand {
  CaptureOptions o;
  std::string window = "hann", peaks = "5", plot;
};

// The window, the number of peaks, the sample count and the plot path are all checked before the
// port is opened. The peaks are printed channel by channel, and the traces are collected on the
// way for the one plot at the end.
int run_fft(const Session& s, const FftCommand& c) {
  const Resolved r = resolve(s, c.o);
  const Window w = window_of(c.window);
  const auto most = static_cast<std::size_t>(parse_number(c.peaks, "--peaks", 1, 100));
  if (r.samples < 8) usage_error("fft needs at least 8 samples");
  if (!c.plot.empty()) {
    check_output("--plot", c.plot);
    check_distinct(s, {{"--plot", c.plot, true}});
  }
  const Acquisition a = capture_once(s, r);
  std::vector<SpectrumTrace> traces;
  char line[160];
  // The bin width is one over the captured time: 4096 samples 1 us apart last 4.096 ms, which
  // gives about 244 Hz a bin. More samples or a slower time base make the bins narrower.
  std::snprintf(line, sizeof line, "%s window, %u samples, %s a bin\n", window_name(w).c_str(),
                r.samples, si(1 / (r.samples * a.sample_s()), "Hz").c_str());
  s.out << line;
  for (const Trace& t : a.traces) {
    const auto v = t.volts();
    // One transform serves both the peak list and the plot, so the two cannot disagree.
    auto sp = spectrum_and_peaks(v, a.sample_s(), w, most);
    SpectrumTrace st{t.channel, std::move(sp.spectrum), std::move(sp.peaks)};
    s.out << "channel " << channel_letter(t.channel) << ":\n";
    // A flat capture's bins hold nothing but the arithmetic's floor.
    if (const auto note = flat_note(t, a)) {
      // Only the peaks are dropped; the spectrum itself still goes to the plot.
      st.peaks.clear();
      // The note starts with "channel X: ", which the heading above has already said. Skipping the
      // first colon and the blank after it leaves just the explanation, so this line depends on
      // the wording in flat_note.
      s.out << "  no peaks: " << note->substr(note->find(':') + 2) << "\n";
    }
    for (const Peak& p : st.peaks) {
      std::snprintf(line, sizeof line, "  %-14s %7.2f dBV\n", si(p.frequency_hz, "Hz").c_str(),
                    p.dbv);
      s.out << line;
    }
    traces.push_back(std::move(st));
  }
  if (!c.plot.empty()) {
    // The peaks have been printed by now, so a plot that cannot be written loses only the picture;
    // the command still ends with status 1.
    try {
      write_file_atomically(
          c.plot, spectrum_png(traces, "Zelvik3 spectrum, " + channels_text(r.channels) + ", " +
                                           window_name(w) + " window"));
    } catch (const std::runtime_error& e) {
      throw PcError(ExitStatus::failure, e.what());
    }
    s.out << "wrote " << c.plot << "\n";
  }
  return 0;
}

// The commands that talk to the scope share one opened port and its link.
struct Linked {
  explicit Linked(const Session& s) : port(s.port), link(port, s.timeout) {}
  SerialPort port;
  ScopeLink link;
};

// A command without options of its own, or with nothing to check before the
// port is touched.
struct NoOptions {
  void options(CLI::App&) {}
  void check() {}
};

// The bounds are in milliseconds too; 600'000 is ten minutes and 86'400'000 a day.
std::chrono::milliseconds ms(const std::string& text, const std::string& what, long lo, long hi) {
  return std::chrono::milliseconds(parse_number(text, what, lo, hi));
}

// The one command that works without --port. run_cli starts it before the port, time-out and state
// file are looked at, so run must not use those parts of the session.
struct Ports : NoOptions {
  int run(const Session& s) {
    const auto list = list_ports();
    if (list.empty()) s.out << "no serial ports found\n";
    for (const PortInfo& p : list) {
      s.out << p.name;
      if (!p.description.empty()) s.out << "  " << p.description;
      // A negative vendor id marks a port that has no USB ids to show.
      if (p.usb_vid >= 0) {
        char b[32];
        std::snprintf(b, sizeof b, "  USB %04x:%04x", p.usb_vid, p.usb_pid);
        s.out << b;
        if (!p.serial.empty()) s.out << " serial " << p.serial;
      }
      s.out << "\n";
    }
    return 0;
  }
};

struct Connect {
  std::string wait_text = "10000";
  std::chrono::milliseconds wait{0};
  void options(CLI::App& c) {
    c.add_option("--wait", wait_text,
                 "keep asking this long, ms (default 10000): a scope just switched on answers "
                 "once its start-up is over")
        ->type_name("MS");
  }
  // A wait of 0 is allowed, unlike the time-outs elsewhere, which start at 1.
  void check() { wait = ms(wait_text, "--wait", 0, 600'000); }
  int run(const Session& s) {
    Linked l(s);
    s.out << (connect_with_retry(s, l.link, wait) == ScopeLink::Entered::now
                  ? "the scope is in PC mode\n"
                  : "the scope was already in PC mode\n");
    return 0;
  }
};

struct Exit : NoOptions {
  int run(const Session& s) {
    Linked l(s);
    l.link.leave_host_mode();
    // Once the scope is out of PC mode its settings may be changed by hand, so the remembered rows
    // are dropped and the next capture has to be given them again. This comes after
    // leave_host_mode, so a failed exit leaves the state file alone.
    save_state(s, ScopeSettings{});
    s.out << "the scope left PC mode\n";
    return 0;
  }
};

struct Coupling {
  std::string a, b;
  std::uint8_t pair[2] = {0, 0};
  void options(CLI::App& c) {
    c.add_option("--a", a, "channel A: off, ac or dc")->type_name("MODE");
    c.add_option("--b", b, "channel B: off, ac or dc")->type_name("MODE");
  }
  void check() {
    if (a.empty() && b.empty()) usage_error("coupling needs --a MODE and/or --b MODE");
    // Both bytes are always sent, so a channel left out needs the value that means keep: --a dc
    // alone sends 2 for A and kCouplingKeep for B.
    pair[0] = !a.empty() ? coupling_of(a) : protocol::kCouplingKeep;
    pair[1] = !b.empty() ? coupling_of(b) : protocol::kCouplingKeep;
  }
  int run(const Session& s) {
    Linked l(s);
    l.link.command(Command::coupling, pair);
    s.out << "coupling set\n";
    return 0;
  }
};

struct Vdiv {
  std::string a_text, b_text;
  std::optional<int> a, b;
  void options(CLI::App& c) {
    c.add_option("--a", a_text, "channel A")->type_name("V");
    c.add_option("--b", b_text, "channel B")->type_name("V");
  }
  // An option left out stays an empty optional, which send_vdiv receives as a channel to leave
  // alone. Both empty is refused, as there would be nothing to send.
  void check() {
    if (a_text.empty() && b_text.empty()) usage_error("vdiv needs --a V and/or --b V");
    if (!a_text.empty()) a = vdiv_of(a_text);
    if (!b_text.empty()) b = vdiv_of(b_text);
  }
  int run(const Session& s) {
    Linked l(s);
    // Goes through the session and not straight to the link, so the rows are also kept in the
    // state file, where resolve finds them for a later capture.
    send_vdiv(s, l.link, a, b);
    if (a) s.out << "channel A: " << vdiv_row(*a).label << "\n";
    if (b) s.out << "channel B: " << vdiv_row(*b).label << "\n";
    return 0;
  }
};

struct Timebase {
  std::string text;
  int row = 0;
  void options(CLI::App& c) {
    c.add_option("T", text, "row 0..20 or its value per division")->type_name("")->required();
  }
  // Keeps the row number, so that a time base typed as a row and one typed as its value are sent
  // and reported alike.
  void check() { row = time_base_of(text); }
  int run(const Session& s) {
    Linked l(s);
    send_time_base(s, l.link, row);
    s.out << "time base: " << time_base_row(row).label << "\n";
    return 0;
  }
};

// A command that sends one byte and says it was set.
struct OneByte {
  OneByte(Command c, const char* said) : command(c), done(said) {}
  Command command;
  const char* done;
  std::string text;
  std::uint8_t byte = 0;
  int run(const Session& s) {
    Linked l(s);
    const std::uint8_t d[1] = {byte};
    l.link.command(command, d);
    s.out << done;
    return 0;
  }
};

struct Sync : OneByte {
  Sync() : OneByte(Command::sync, "trigger synchronisation set\n") {}
  void options(CLI::App& c) {
    c.add_option("SOURCE", text,
                 "off, b or digital, or the byte 0..3 itself (channel A cannot be chosen)")
        ->type_name("")
        ->required();
  }
  void check() {
    // Caught ahead of choice_of so that the user learns why this channel is missing instead of
    // getting only the list of names.
    if (text == "a") {
      usage_error(
          "the scope takes the sync byte as its source number and 0 switches the trigger "
          "off, so channel A cannot be chosen from the PC; use b, digital or off");
    }
    byte = choice_of(text, "the sync source", {{"off", 0}, {"b", 1}, {"digital", 2}});
  }
};

struct TriggerMode : OneByte {
  TriggerMode() : OneByte(Command::trigger_mode, "trigger mode set\n") {}
  void options(CLI::App& c) {
    c.add_option("MODE", text,
                 "rise, fall, in-window or out-window; with the digital source cond, diff, "
                 "c-or-d or c-and-d; or the byte 0..3 itself")
        ->type_name("")
        ->required();
  }
  void check() {
    // Two sets of names share the bytes 0 to 3, since the scope reads the byte according to its
    // trigger source. The source is not known here, so both sets are accepted whichever is active:
    // fall and diff both send 1.
    byte = choice_of(text, "the trigger mode",
                     {{"rise", 0},
                      {"fall", 1},
                      {"in-window", 2},
                      {"out-window", 3},
                      {"cond", 0},
                      {"diff", 1},
                      {"c-or-d", 2},
                      {"c-and-d", 3}});
  }
};

struct Stop : NoOptions {
  int run(const Session& s) {
    Linked l(s);
    const std::uint8_t zero[1] = {0};
    l.link.command(Command::stop, zero);
    s.out << "stopped\n";
    return 0;
  }
};

// NoOptions lends only the empty check. The real checks happen in resolve, inside run, because
// they need the state file, and its default path depends on the port that run_cli settles last.
// Measure and Fft are built the same way.
struct Capture : NoOptions, CaptureCommand {
  void options(CLI::App& c) {
    // The empty default makes --samples required, and the last argument does the same for
    // --channel.
    o.add_to(&c, "", true);
    c.add_option("--out", out, "FILE.csv, or FILE.sr for a sigrok session")
        ->required()
        ->type_name("FILE");
    c.add_option("--plot", plot, "the plot's file (default: next to --out, .png)")
        ->type_name("FILE");
    c.add_flag("--no-plot", no_plot, "write no plot");
    c.add_option("--count", count,
                 "N captures into FILE-1 ... FILE-N (zero-padded to the width of N)")
        ->type_name("N");
  }
  int run(const Session& s) { return run_capture(s, *this); }
};

struct Measure : NoOptions, MeasureCommand {
  void options(CLI::App& c) {
    o.add_to(&c, "1000", false);
    c.add_flag("--json", json, "print JSON instead of the table");
  }
  int run(const Session& s) { return run_measure(s, *this); }
};

struct Fft : NoOptions, FftCommand {
  void options(CLI::App& c) {
    o.add_to(&c, "4096", false);
    c.add_option("--window", window, "hann (default), flat-top (amplitudes) or rectangular")
        ->type_name("NAME");
    c.add_option("--peaks", peaks, "how many peaks to list (default 5)")->type_name("N");
    c.add_option("--plot", plot, "write the spectrum as PNG")->type_name("FILE");
  }
  int run(const Session& s) { return run_fft(s, *this); }
};

struct Autoset {
  std::string channel = "a,b", timeout = "2000";
  std::vector<int> channels;
  std::chrono::milliseconds capture_timeout{0};
  void options(CLI::App& c) {
    c.add_option("--channel", channel, "a, b or a,b (default a,b)")->type_name("CH");
    c.add_option("--capture-timeout", timeout, "wait for each capture, ms (default 2000)")
        ->type_name("MS");
  }
  // The channel list is never empty after this, so autoset has at least one channel to work on.
  void check() {
    channels = channels_of(channel);
    capture_timeout = ms(timeout, "--capture-timeout", 1, 86'400'000);
  }
  int run(const Session& s) {
    Linked l(s);
    const AutosetResult r = autoset(s, l.link, channels, capture_timeout);
    // Each optional read here is filled, because autoset sends a first V/div to each requested
    // channel before it captures anything.
    for (int ch : channels)
      s.out << "channel " << channel_letter(ch) << ": " << vdiv_row(*r.vdiv[ch]).label << "\n";
    s.out << "time base: " << time_base_row(r.time_base).label;
    // frequency_hz and timed_by are set together in autoset, so the channel number is valid
    // whenever there is a frequency. Without one the time base is the row used for judging the
    // amplitude.
    if (r.frequency_hz) {
      s.out << " (" << si(*r.frequency_hz, "Hz") << " on channel " << channel_letter(r.timed_by)
            << ")\n";
    } else {
      s.out << " (no period found: the time base is a guess)\n";
    }
    return 0;
  }
};

struct View {
  ViewOptions o;
  // The default is the 388 samples that fill the scope's trace area. The help text below is built
  // from this string when the option is added, so the two stay in step.
  std::string channel = "a,b", samples = std::to_string(kScreenSamples), timeout = "1000";
  void options(CLI::App& c) {
    c.add_option("--channel", channel, "a, b or a,b (default a,b)")->type_name("CH");
    c.add_option(
         "--samples", samples,
         "samples per channel and capture, 2..65536 (default " + samples + ": the scope's screen)")
        ->type_name("N");
    c.add_flag("--spectrum", o.spectrum, "show the spectrum below the traces");
    c.add_option("--save-dir", o.save_dir, "where the save key writes (default .)")
        ->type_name("DIR");
    c.add_option("--capture-timeout", timeout, "wait for each capture, ms (default 1000)")
        ->type_name("MS");
  }
  void check() {
    o.channels = channels_of(channel);
    o.samples = static_cast<std::uint32_t>(parse_number(samples, "--samples", 2, 65536));
    o.capture_timeout = ms(timeout, "--capture-timeout", 1, 86'400'000);
  }
  int run(const Session& s) { return run_view(s, o); }
};

// The two waits differ: --wait bounds the start, while the scope may not be answering yet, and
// --capture-timeout bounds each later capture. Only the first may be 0.
struct Serve {
  ServeOptions o;
  std::string timeout = "5000", wait = "10000";
  void options(CLI::App& c) {
    c.add_option("--listen", o.listen,
                 "address to listen on (default 127.0.0.1:5025; port 0 picks a free one)")
        ->type_name("HOST:PORT");
    c.add_option("--capture-timeout", timeout, "wait for each capture's trigger, ms (default 5000)")
        ->type_name("MS");
    c.add_option("--wait", wait, "ask for PC mode this long at the start, ms (default 10000)")
        ->type_name("MS");
  }
  void check() {
    o.capture_timeout = ms(timeout, "--capture-timeout", 1, 86'400'000);
    o.connect_wait = ms(wait, "--wait", 0, 600'000);
  }
  int run(const Session& s) { return run_serve(s, o); }
};

// What a command's help footer explains besides the way to run it.
enum Takes : unsigned { kNothing = 0, kPort = 1, kVdiv = 2, kTimeBase = 4 };

// One subcommand: its name and line in --help, its options, the check of
// the whole line before the port is touched, and what it does.
struct Subcommand {
  const char* name;
  const char* help;
  unsigned takes;
  std::function<void(CLI::App&)> options;
  std::function<void()> check;
  std::function<int(const Session&)> run;
};

// Wraps any struct that has options, check and run, without a common base class. The three
// functions hold a reference to c, so the object must outlive the Subcommand and must not be
// copied or moved in between.
template <typename C>
Subcommand row(const char* name, const char* help, unsigned takes, C& c) {
  return {name,
          help,
          takes,
          [&c](CLI::App& a) { c.options(a); },
          [&c] { c.check(); },
          [&c](const Session& s) { return c.run(s); }};
}

// A command without kPort gets neither the global options in its example line nor the explanation
// of PATH, since it uses neither.
std::string footer_of(const Subcommand& c) {
  const std::string name = c.name;
  std::string foot =
      "Run as: zelvik3-pc " +
      std::string(c.takes & kPort ? "--port PATH [--timeout MS] [--state FILE] " : "") + name +
      " ...";
  if (c.takes & kPort)
    foot += "\nPATH: the serial port, or auto (the one listed port whose scope answers).";
  if (c.takes & kVdiv) foot += "\nV: a row 0..11 or its value (10mV ... 50V).";
  if (c.takes & kTimeBase) foot += "\nT: a row 0..20 or its value per division (250ns ... 1s).";
  return foot + "\nSee zelvik3-pc --help for every command and the exit status.\n";
}

// The leftover words CLI11 complains about, as users expect to read them.
int parse_error(const CLI::App& app, const CLI::ParseError& e, std::ostream& err) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    std::vector<std::string> left;
    // Words left over inside a subcommand are gathered before those of the main program, so the
    // word named in the message is the one nearest to the command.
    for (auto* sub : app.get_subcommands()) {
      for (const auto& x : sub->remaining()) left.push_back(x);
    }
    for (const auto& x : app.remaining()) left.push_back(x);
    std::string first = left.empty() ? e.what() : left[0];
    for (const auto& x : left) {
      // The first word that looks like an option is preferred, because its value is left over too:
      // for "foo --speed 3" the message names --speed, not foo.
      if (x.starts_with("-")) {
        first = x;
        break;
      }
    }
    err << "zelvik3-pc: " << (first.starts_with("-") ? "unknown option " : "unexpected word ")
        << first << " (see zelvik3-pc --help)\n";
  } else if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    // CLI11 checks what is required before it looks at leftovers, so a mistyped command arrives
    // here as a missing subcommand. The leftover word is therefore tried first: "mesure" is
    // reported as an unknown command, and only a line with nothing left over as having none.
    const std::string what = e.what();
    const auto left = app.remaining();
    if (!left.empty() && left[0].starts_with("-")) {
      err << "zelvik3-pc: unknown option " << left[0] << " (see zelvik3-pc --help)\n";
    } else if (!left.empty()) {
      err << "zelvik3-pc: unknown command '" << left[0] << "' (see zelvik3-pc --help)\n";
    } else if (what.find("subcommand") != std::string::npos) {
      err << "zelvik3-pc: no command given (see zelvik3-pc --help)\n";
    } else {
      err << "zelvik3-pc: " << what << " (see zelvik3-pc --help)\n";
    }
  } else {
    err << "zelvik3-pc: " << e.what() << " (see zelvik3-pc --help)\n";
  }
  return static_cast<int>(ExitStatus::usage);
}

}  // namespace

// Works in two stages with a handler for each: parsing, which ends in help, version or a usage
// error, and running, where exceptions become a message on err and a status. argv must not contain
// the program's name, as it would be read as a word of the command line.
int run_cli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
            bool err_is_tty) {
  CLI::App app{"Drives a Zelvik3 oscilloscope over its serial port (921600 baud, raw).",
               "zelvik3-pc"};
  app.set_version_flag("--version", std::string("zelvik3-pc ") + ZELVIK3_PC_VERSION);
  app.footer(kFooter);
  app.get_formatter()->label("TEXT", "VALUE");
  // Exactly one subcommand, which the search for the chosen one further down relies on.
  app.require_subcommand(1, 1);
  // Lets global options such as --port stand after the subcommand too. Subcommands take this
  // setting over when they are created, so it must come before add_subcommand.
  app.fallthrough();
  std::string port, timeout = "1000", state;
  bool state_given = false;
  app.add_option("--port", port,
                 "the serial port (a USB adapter, the simulator's pseudo-terminal, or auto)")
      ->type_name("PATH");
  app.add_option("--timeout", timeout, "wait for each reply, ms (default 1000)")->type_name("MS");
  // A callback is used because the text alone cannot tell an empty --state from none at all: the
  // first gives an empty path, the second the default file for the port.
  app.add_option_function<std::string>(
         "--state", [&](const std::string& v) { state = v, state_given = true; },
         "where the V/div and time base set by this program are kept (default: "
         "$XDG_STATE_HOME/zelvik3-pc/, else ~/.local/state/zelvik3-pc/)")
      ->type_name("FILE");

  // CLI11 and the table below keep references to these objects, so they live in this function
  // until the command has run.
  Ports ports;
  Connect connect;
  Exit leave;
  Coupling coupling;
  Vdiv vdiv;
  Timebase timebase;
  Sync sync;
  TriggerMode trigger_mode;
  Stop stop;
  Capture capture;
  Measure measure;
  Fft fft;
  Autoset autoset_cmd;
  View view;
  Serve serve;
  // In the order --help lists them.
  const Subcommand commands[] = {
      row("ports", "list the serial ports with their description and USB ids", kNothing, ports),
      row("connect", "switch the scope into PC mode", kPort, connect),
      row("exit", "leave PC mode (a pending data request is stopped first)", kPort, leave),
      row("coupling", "input coupling: off, ac or dc; a channel left out is kept", kPort, coupling),
      row("vdiv", "V/div per channel; a channel left out is kept", kPort | kVdiv, vdiv),
      row("timebase", "set the time base", kPort | kTimeBase, timebase),
      row("sync", "trigger synchronisation byte: off (0), b (1), digital (2) or 3", kPort, sync),
      row("trigger-mode",
          "rise, fall, in-window, out-window (digital: cond, diff, c-or-d, c-and-d) or 0..3", kPort,
          trigger_mode),
      row("stop", "end a pending data request", kPort, stop),
      row("capture", "capture into a CSV or a sigrok session (.sr), and a PNG plot",
          kPort | kVdiv | kTimeBase, capture),
      row("measure", "frequency, period, Vpp, Vmax, Vmin, mean, RMS, duty, rise and fall time",
          kPort | kVdiv | kTimeBase, measure),
      row("fft", "the spectrum of a capture and its peaks (dBV)", kPort | kVdiv | kTimeBase, fft),
      row("autoset",
          "choose V/div per channel and a time base that show about two periods, and send them",
          kPort, autoset_cmd),
      row("view", "a live window of both channels (keys: h)", kPort, view),
      row("serve", "the scope as a SCPI instrument on a raw TCP socket (PyVISA, any socket)", kPort,
          serve),
  };
  // subs[k] belongs to commands[k]; the lookup after parsing depends on both being filled in the
  // same order.
  std::vector<CLI::App*> subs;
  for (const Subcommand& c : commands) {
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    c.options(*sub);
    // A command's help: its own options, how the global ones go with it, and
    // the values it takes; the exit status once, in the main help.
    sub->footer(footer_of(c));
    subs.push_back(sub);
  }

  try {
    // This overload of parse takes its words from the back, so it expects them in reverse order.
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // When a subcommand was named, CLI11 passes this on and prints that command's own help. The
    // three help and version classes derive from ParseError, so their handlers must stay ahead of
    // the general one or --help would end as a usage error.
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << app.version() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return parse_error(app, e, err);
  }

  try {
    Session s{.out = out, .err = err, .err_is_tty = err_is_tty};
    // The search needs no bound, because the parser has already insisted on one subcommand.
    std::size_t k = 0;
    while (!subs[k]->parsed()) ++k;
    const Subcommand& chosen = commands[k];
    if (!(chosen.takes & kPort)) return chosen.run(s);
    if (port.empty()) usage_error("--port PATH is required");
    // Set before the port search, which is handed the session and has to wait for replies.
    s.timeout = ms(timeout, "--timeout", 1, 600'000);
    // Check the whole line before the port is touched.
    chosen.check();
    if (state_given && !state.empty()) check_output("--state", state);
    bool switched = false;
    // The port's name must be final before the next line, as the default state file is chosen by
    // it. With auto, the name found replaces the word, so both ways of naming a port share one
    // file.
    s.port = port == "auto" ? find_scope_port(s, switched) : port;
    s.state = StateFile(state_given ? fs::path(state) : StateFile::default_for(s.port));
    // The scope that auto switched into PC mode has settings this program does not know.
    if (switched) save_state(s, ScopeSettings{});
    return chosen.run(s);
  } catch (const PcError& e) {
    // The status comes from where the error arose. Exceptions without one fall to the next handler
    // and count as local trouble, status 1.
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(e.status());
  } catch (const std::exception& e) {
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(ExitStatus::failure);
  }
}

}  // namespace zelvik3::pc
