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
#define ZELVIK3_PC_VERSION "0"
#endif

namespace zelvik3::pc {
namespace {

namespace fs = std::filesystem;
using protocol::Command;

constexpr const char* kFooter =
    R"(V/div: a row 0..11 or its value (10mV ... 50V); time base: a row 0..20 or its value per
division (250ns ... 1s). The port may be "auto": the one listed port whose scope answers.

exit status: 0 done, 1 local file trouble, 2 bad command line, 3 port missing or unusable,
4 time-out, 5 damaged or unexpected reply, 6 the scope answered with an error
)";

[[noreturn]] void usage_error(const std::string& msg) {
  throw PcError(ExitStatus::usage, msg + " (see zelvik3-pc --help)");
}

long parse_number(const std::string& text, const std::string& what, long lo, long hi) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || v < lo || v > hi) {
    usage_error(what + " must be a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not '" + text + "'");
  }
  return v;
}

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

std::uint8_t coupling_of(const std::string& text) {
  if (text == "off") return 0;
  if (text == "ac") return 1;
  if (text == "dc") return 2;
  usage_error("coupling must be off, ac or dc, not '" + text + "'");
}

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

void check_output(const std::string& option, const fs::path& file) {
  const board::OutputTarget t = board::resolve_output(file.string());
  if (!t.error.empty()) throw PcError(ExitStatus::failure, option + ": " + t.error);
}

// An output that is also another output, the state file or the port would
// lose what the other holds.
void check_distinct(const Session& s, std::vector<board::NamedFile> files) {
  if (!s.state.path().empty()) files.push_back({"--state", s.state.path().string(), true});
  files.push_back({"--port", s.port, false});
  if (std::string e = board::check_distinct(files); !e.empty()) usage_error(e);
}

bool is_sigrok_file(const fs::path& p) { return p.extension() == ".sr"; }

// The options of every command that captures.
struct CaptureOptions {
  std::string channel = "a,b";
  std::string samples;
  std::string vdiv, timebase;
  std::string capture_timeout = "5000";
  void add_to(CLI::App* c, const std::string& default_samples, bool channel_required) {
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
  const ScopeSettings known = s.state.load();
  for (int ch : r.channels) {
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

void apply_settings(const Session& s, ScopeLink& link, const Resolved& r) {
  if (r.set_vdiv) {
    std::optional<int> a, b;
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

int run_capture(const Session& s, const CaptureCommand& c) {
  const Resolved r = resolve(s, c.o);
  const fs::path out = c.out;
  const int count = static_cast<int>(parse_number(c.count, "--count", 1, 1'000'000));
  if (!c.plot.empty() && c.no_plot) usage_error("give either --plot or --no-plot");
  std::optional<fs::path> plot;
  if (!c.plot.empty()) {
    plot = fs::path(c.plot);
  } else if (!c.no_plot) {
    plot = fs::path(out).replace_extension(".png");
  }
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
      a = acquire(link, r.channels, r.samples, r.vdiv, r.tb, r.capture_timeout,
                  [&](std::size_t got, std::size_t total) { bar.update(k - 1, got, total); });
    } catch (...) {
      bar.finish();
      throw;
    }
    const fs::path file = numbered(out, k, count);
    std::string written = file.string();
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
      if (dynamic_cast<const PcError*>(&e)) throw;
      bar.finish();
      throw PcError(ExitStatus::failure, e.what());
    }
    bar.clear();
    s.out << "wrote " << written << "\n" << std::flush;
    bar.capture_done(k);
  }
  bar.finish();
  return 0;
}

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
  if (std::isnan(m.period_s) || m.period_s >= 4 * a.sample_s()) return std::nullopt;
  return "channel " + std::string(1, channel_letter(t.channel)) +
         ": the period is under 4 samples: the signal may be under-sampled at " +
         time_base_row(a.time_base).label + " (try a faster time base)";
}

struct MeasureCommand {
  CaptureOptions o;
  bool json = false;
};

int run_measure(const Session& s, const MeasureCommand& c) {
  const Resolved r = resolve(s, c.o);
  const Acquisition a = capture_once(s, r);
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
    auto note = flat_note(t, a);
    flat.push_back(note.has_value());
    if (!note) note = under_sampled_note(t, m.back(), a);
    if (note) notes.push_back(*note);
  }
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
  std::snprintf(line, sizeof line, "%s window, %u samples, %s a bin\n", window_name(w).c_str(),
                r.samples, si(1 / (r.samples * a.sample_s()), "Hz").c_str());
  s.out << line;
  for (const Trace& t : a.traces) {
    const auto v = t.volts();
    auto sp = spectrum_and_peaks(v, a.sample_s(), w, most);
    SpectrumTrace st{t.channel, std::move(sp.spectrum), std::move(sp.peaks)};
    s.out << "channel " << channel_letter(t.channel) << ":\n";
    // A flat capture's bins hold nothing but the arithmetic's floor.
    if (const auto note = flat_note(t, a)) {
      st.peaks.clear();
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

}  // namespace

int run_cli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
            bool err_is_tty) {
  CLI::App app{"Drives a Zelvik3 oscilloscope over its serial port (921600 baud, raw).",
               "zelvik3-pc"};
  app.set_version_flag("--version", std::string("zelvik3-pc ") + ZELVIK3_PC_VERSION);
  app.footer(kFooter);
  app.get_formatter()->label("TEXT", "VALUE");
  app.require_subcommand(1, 1);
  app.fallthrough();
  std::string port, timeout = "1000", state;
  bool state_given = false;
  app.add_option("--port", port,
                 "the serial port (a USB adapter, the simulator's pseudo-terminal, or auto)")
      ->type_name("PATH");
  app.add_option("--timeout", timeout, "wait for each reply, ms (default 1000)")->type_name("MS");
  app.add_option_function<std::string>(
         "--state", [&](const std::string& v) { state = v, state_given = true; },
         "where the V/div and time base set by this program are kept (default: "
         "$XDG_STATE_HOME/zelvik3-pc/, else ~/.local/state/zelvik3-pc/)")
      ->type_name("FILE");

  auto* ports =
      app.add_subcommand("ports", "list the serial ports with their description and USB ids");
  std::string connect_wait = "10000";
  auto* connect = app.add_subcommand("connect", "switch the scope into PC mode");
  connect
      ->add_option("--wait", connect_wait,
                   "keep asking this long, ms (default 10000): a scope just switched on answers "
                   "once its start-up is over")
      ->type_name("MS");
  auto* exit_cmd =
      app.add_subcommand("exit", "leave PC mode (a pending data request is stopped first)");
  std::string ca, cb;
  auto* coupling =
      app.add_subcommand("coupling", "input coupling: off, ac or dc; a channel left out is kept");
  coupling->add_option("--a", ca, "channel A: off, ac or dc")->type_name("MODE");
  coupling->add_option("--b", cb, "channel B: off, ac or dc")->type_name("MODE");
  std::string va, vb;
  auto* vdiv = app.add_subcommand("vdiv", "V/div per channel; a channel left out is kept");
  vdiv->add_option("--a", va, "channel A")->type_name("V");
  vdiv->add_option("--b", vb, "channel B")->type_name("V");
  std::string tb_text;
  auto* timebase = app.add_subcommand("timebase", "set the time base");
  timebase->add_option("T", tb_text, "row 0..20 or its value per division")
      ->type_name("")
      ->required();
  std::string sync_text;
  auto* sync =
      app.add_subcommand("sync", "trigger synchronisation byte: off (0), b (1), digital (2) or 3");
  sync->add_option("SOURCE", sync_text,
                   "off, b or digital, or the byte 0..3 itself (channel A cannot be chosen)")
      ->type_name("")
      ->required();
  std::string mode_text;
  auto* trigger_mode = app.add_subcommand(
      "trigger-mode",
      "rise, fall, in-window, out-window (digital: cond, diff, c-or-d, c-and-d) or 0..3");
  trigger_mode
      ->add_option("MODE", mode_text,
                   "rise, fall, in-window or out-window; with the digital source cond, diff, "
                   "c-or-d or c-and-d; or the byte 0..3 itself")
      ->type_name("")
      ->required();
  auto* stop = app.add_subcommand("stop", "end a pending data request");

  CaptureCommand cap;
  auto* capture =
      app.add_subcommand("capture", "capture into a CSV or a sigrok session (.sr), and a PNG plot");
  cap.o.add_to(capture, "", true);
  capture->add_option("--out", cap.out, "FILE.csv, or FILE.sr for a sigrok session")
      ->required()
      ->type_name("FILE");
  capture->add_option("--plot", cap.plot, "the plot's file (default: next to --out, .png)")
      ->type_name("FILE");
  capture->add_flag("--no-plot", cap.no_plot, "write no plot");
  capture
      ->add_option("--count", cap.count,
                   "N captures into FILE-1 ... FILE-N (zero-padded to the width of N)")
      ->type_name("N");

  MeasureCommand meas;
  auto* measure_cmd = app.add_subcommand(
      "measure", "frequency, period, Vpp, Vmax, Vmin, mean, RMS, duty, rise and fall time");
  meas.o.add_to(measure_cmd, "1000", false);
  measure_cmd->add_flag("--json", meas.json, "print JSON instead of the table");

  FftCommand fft;
  auto* fft_cmd = app.add_subcommand("fft", "the spectrum of a capture and its peaks (dBV)");
  fft.o.add_to(fft_cmd, "4096", false);
  fft_cmd
      ->add_option("--window", fft.window, "hann (default), flat-top (amplitudes) or rectangular")
      ->type_name("NAME");
  fft_cmd->add_option("--peaks", fft.peaks, "how many peaks to list (default 5)")->type_name("N");
  fft_cmd->add_option("--plot", fft.plot, "write the spectrum as PNG")->type_name("FILE");

  std::string auto_channel = "a,b", auto_timeout = "2000";
  auto* autoset_cmd = app.add_subcommand(
      "autoset",
      "choose V/div per channel and a time base that show about two periods, and send them");
  autoset_cmd->add_option("--channel", auto_channel, "a, b or a,b (default a,b)")
      ->type_name("CH");
  autoset_cmd
      ->add_option("--capture-timeout", auto_timeout, "wait for each capture, ms (default 2000)")
      ->type_name("MS");

  ViewOptions view_opt;
  std::string view_channel = "a,b", view_samples = std::to_string(kScreenSamples);
  std::string view_timeout = "1000";
  auto* view_cmd = app.add_subcommand("view", "a live window of both channels (keys: h)");
  view_cmd->add_option("--channel", view_channel, "a, b or a,b (default a,b)")->type_name("CH");
  view_cmd
      ->add_option(
          "--samples", view_samples,
          "samples per channel and capture, 2..65536 (default " + view_samples + ": the scope's screen)")
      ->type_name("N");
  view_cmd->add_flag("--spectrum", view_opt.spectrum, "show the spectrum below the traces");
  view_cmd->add_option("--save-dir", view_opt.save_dir, "where the save key writes (default .)")
      ->type_name("DIR");
  view_cmd
      ->add_option("--capture-timeout", view_timeout, "wait for each capture, ms (default 1000)")
      ->type_name("MS");

  ServeOptions serve_opt;
  std::string serve_timeout = "5000";
  auto* serve_cmd = app.add_subcommand(
      "serve", "the scope as a SCPI instrument on a raw TCP socket (PyVISA, any socket)");
  serve_cmd->add_option("--listen", serve_opt.listen,
                        "address to listen on (default 127.0.0.1:5025; port 0 picks a free one)")
      ->type_name("HOST:PORT");
  serve_cmd->add_option("--capture-timeout", serve_timeout,
                        "wait for each capture's trigger, ms (default 5000)")
      ->type_name("MS");
  std::string serve_wait = "10000";
  serve_cmd->add_option("--wait", serve_wait,
                        "ask for PC mode this long at the start, ms (default 10000)")
      ->type_name("MS");

  // A command's help: its own options, how the global ones go with it, and
  // the values it takes; the exit status once, in the main help.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    const std::string name = sub->get_name();
    std::string foot = "Run as: zelvik3-pc " +
                       std::string(name == "ports" ? "" : "--port PATH [--timeout MS] [--state FILE] ") +
                       name + " ...";
    if (name != "ports") foot += "\nPATH: the serial port, or auto (the one listed port whose scope answers).";
    if (name == "vdiv" || name == "capture" || name == "measure" || name == "fft")
      foot += "\nV: a row 0..11 or its value (10mV ... 50V).";
    if (name == "timebase" || name == "capture" || name == "measure" || name == "fft")
      foot += "\nT: a row 0..20 or its value per division (250ns ... 1s).";
    sub->footer(foot + "\nSee zelvik3-pc --help for every command and the exit status.\n");
  }

  try {
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << app.version() << "\n";
    return 0;
  } catch (const CLI::ExtrasError& e) {
    // Say what the leftovers are, as users expect it.
    std::vector<std::string> left;
    for (auto* sub : app.get_subcommands()) {
      for (const auto& x : sub->remaining()) left.push_back(x);
    }
    for (const auto& x : app.remaining()) left.push_back(x);
    std::string first = left.empty() ? e.what() : left[0];
    for (const auto& x : left) {
      if (x.starts_with("-")) {
        first = x;
        break;
      }
    }
    err << "zelvik3-pc: " << (first.starts_with("-") ? "unknown option " : "unexpected word ")
        << first << " (see zelvik3-pc --help)\n";
    return static_cast<int>(ExitStatus::usage);
  } catch (const CLI::RequiredError& e) {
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
    return static_cast<int>(ExitStatus::usage);
  } catch (const CLI::ParseError& e) {
    err << "zelvik3-pc: " << e.what() << " (see zelvik3-pc --help)\n";
    return static_cast<int>(ExitStatus::usage);
  }

  try {
    Session s{.out = out, .err = err, .err_is_tty = err_is_tty};
    if (ports->parsed()) {
      const auto list = list_ports();
      if (list.empty()) out << "no serial ports found\n";
      for (const PortInfo& p : list) {
        out << p.name;
        if (!p.description.empty()) out << "  " << p.description;
        if (p.usb_vid >= 0) {
          char b[32];
          std::snprintf(b, sizeof b, "  USB %04x:%04x", p.usb_vid, p.usb_pid);
          out << b;
          if (!p.serial.empty()) out << " serial " << p.serial;
        }
        out << "\n";
      }
      return 0;
    }
    if (port.empty()) usage_error("--port PATH is required");
    s.timeout = std::chrono::milliseconds(parse_number(timeout, "--timeout", 1, 600'000));

    // Check the whole line before the port is touched.
    std::optional<int> vdiv_a, vdiv_b, tb;
    std::optional<std::uint8_t> byte;
    std::uint8_t pair[2] = {0, 0};
    std::chrono::milliseconds wait{0};
    std::vector<int> channels;
    std::chrono::milliseconds capture_timeout{0};
    if (connect->parsed()) {
      wait = std::chrono::milliseconds(parse_number(connect_wait, "--wait", 0, 600'000));
    } else if (coupling->parsed()) {
      if (ca.empty() && cb.empty()) usage_error("coupling needs --a MODE and/or --b MODE");
      pair[0] = !ca.empty() ? coupling_of(ca) : protocol::kCouplingKeep;
      pair[1] = !cb.empty() ? coupling_of(cb) : protocol::kCouplingKeep;
    } else if (vdiv->parsed()) {
      if (va.empty() && vb.empty()) usage_error("vdiv needs --a V and/or --b V");
      if (!va.empty()) vdiv_a = vdiv_of(va);
      if (!vb.empty()) vdiv_b = vdiv_of(vb);
    } else if (timebase->parsed()) {
      tb = time_base_of(tb_text);
    } else if (sync->parsed()) {
      if (sync_text == "a") {
        usage_error(
            "the scope takes the sync byte as its source number and 0 switches the trigger "
            "off, so channel A cannot be chosen from the PC; use b, digital or off");
      }
      byte = choice_of(sync_text, "the sync source", {{"off", 0}, {"b", 1}, {"digital", 2}});
    } else if (trigger_mode->parsed()) {
      byte = choice_of(mode_text, "the trigger mode",
                       {{"rise", 0},
                        {"fall", 1},
                        {"in-window", 2},
                        {"out-window", 3},
                        {"cond", 0},
                        {"diff", 1},
                        {"c-or-d", 2},
                        {"c-and-d", 3}});
    } else if (autoset_cmd->parsed()) {
      channels = channels_of(auto_channel);
      capture_timeout =
          std::chrono::milliseconds(parse_number(auto_timeout, "--capture-timeout", 1, 86'400'000));
    } else if (view_cmd->parsed()) {
      view_opt.channels = channels_of(view_channel);
      view_opt.samples =
          static_cast<std::uint32_t>(parse_number(view_samples, "--samples", 2, 65536));
      view_opt.capture_timeout =
          std::chrono::milliseconds(parse_number(view_timeout, "--capture-timeout", 1, 86'400'000));
    }

    if (state_given && !state.empty()) check_output("--state", state);
    bool switched = false;
    s.port = port == "auto" ? find_scope_port(s, switched) : port;
    s.state = StateFile(state_given ? fs::path(state) : StateFile::default_for(s.port));
    // The scope that auto switched into PC mode has settings this program does not know.
    if (switched) save_state(s, ScopeSettings{});

    if (capture->parsed()) return run_capture(s, cap);
    if (measure_cmd->parsed()) return run_measure(s, meas);
    if (fft_cmd->parsed()) return run_fft(s, fft);
    if (view_cmd->parsed()) return run_view(s, view_opt);
    if (serve_cmd->parsed()) {
      serve_opt.capture_timeout = std::chrono::milliseconds(
          parse_number(serve_timeout, "--capture-timeout", 1, 86'400'000));
      serve_opt.connect_wait =
          std::chrono::milliseconds(parse_number(serve_wait, "--wait", 0, 600'000));
      return run_serve(s, serve_opt);
    }

    SerialPort sp(s.port);
    ScopeLink link(sp, s.timeout);
    if (connect->parsed()) {
      if (connect_with_retry(s, link, wait) == ScopeLink::Entered::now) {
        out << "the scope is in PC mode\n";
      } else {
        out << "the scope was already in PC mode\n";
      }
    } else if (exit_cmd->parsed()) {
      link.leave_host_mode();
      save_state(s, ScopeSettings{});
      out << "the scope left PC mode\n";
    } else if (stop->parsed()) {
      const std::uint8_t zero[1] = {0};
      link.command(Command::stop, zero);
      out << "stopped\n";
    } else if (coupling->parsed()) {
      link.command(Command::coupling, pair);
      out << "coupling set\n";
    } else if (vdiv->parsed()) {
      send_vdiv(s, link, vdiv_a, vdiv_b);
      if (vdiv_a) out << "channel A: " << vdiv_row(*vdiv_a).label << "\n";
      if (vdiv_b) out << "channel B: " << vdiv_row(*vdiv_b).label << "\n";
    } else if (timebase->parsed()) {
      send_time_base(s, link, *tb);
      out << "time base: " << time_base_row(*tb).label << "\n";
    } else if (sync->parsed()) {
      const std::uint8_t d[1] = {*byte};
      link.command(Command::sync, d);
      out << "trigger synchronisation set\n";
    } else if (trigger_mode->parsed()) {
      const std::uint8_t d[1] = {*byte};
      link.command(Command::trigger_mode, d);
      out << "trigger mode set\n";
    } else if (autoset_cmd->parsed()) {
      const AutosetResult r = autoset(s, link, channels, capture_timeout);
      for (int ch : channels)
        out << "channel " << channel_letter(ch) << ": " << vdiv_row(*r.vdiv[ch]).label << "\n";
      out << "time base: " << time_base_row(r.time_base).label;
      if (r.frequency_hz) {
        out << " (" << si(*r.frequency_hz, "Hz") << " on channel " << channel_letter(r.timed_by)
            << ")\n";
      } else {
        out << " (no period found: the time base is a guess)\n";
      }
    }
    return 0;
  } catch (const PcError& e) {
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(e.status());
  } catch (const std::exception& e) {
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(ExitStatus::failure);
  }
}

}  // namespace zelvik3::pc
