#include "cli.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

#include "capture_csv.hpp"
#include "errors.hpp"
#include "plot.hpp"
#include "protocol.hpp"
#include "scales.hpp"
#include "scope_link.hpp"
#include "serial_port.hpp"
#include "state_file.hpp"

namespace zelvik3::pc {
namespace {

namespace fs = std::filesystem;
using protocol::Command;

constexpr const char* kUsage =
    R"(usage: zelvik3-pc --port PATH [--timeout MS] [--state FILE] COMMAND [OPTIONS]

Drives a Zelvik3 oscilloscope over its serial port (921600 baud, raw).

commands:
  connect                        switch the scope into PC mode
  exit                           leave PC mode (a pending data request is stopped first)
  coupling [--a MODE] [--b MODE] input coupling: off, ac or dc; a channel left out is kept
  vdiv [--a V] [--b V]           V/div row 0..11 or its value (10mV ... 50V); left out: kept
  timebase T                     time base row 0..20 or its value per division (250ns ... 1s)
  sync SOURCE                    trigger synchronisation byte: off (0), b (1), digital (2) or 3
  trigger-mode MODE              rise, fall, in-window, out-window (digital source: cond, diff,
                                 c-or-d, c-and-d) or 0..3
  stop                           end a pending data request
  capture --channel a|b --samples N --out FILE.csv
          [--vdiv V] [--timebase T]  set these on the scope first (else the values this
                                     program set last on this port are used)
          [--plot FILE.png | --no-plot]  the plot goes next to the CSV by default
          [--count N]                N captures into FILE-1.csv ... FILE-N.csv
          [--capture-timeout MS]     wait for the data frame (trigger), default 5000

options:
  --port PATH      the serial port (a USB adapter, or the simulator's pseudo-terminal)
  --timeout MS     wait for each reply, default 1000
  --state FILE     where the V/div and time base set by this program are kept
                   (default: $XDG_STATE_HOME/zelvik3-pc/, else ~/.local/state/zelvik3-pc/)

exit status: 0 done, 1 local file trouble, 2 bad command line, 3 port missing or unusable,
4 time-out, 5 damaged or unexpected reply, 6 the scope answered with an error
)";

[[noreturn]] void usage_error(const std::string& msg) {
  throw PcError(ExitStatus::usage, msg + " (see zelvik3-pc --help)");
}

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool has(const std::string& o) const { return options.contains(o); }
  std::optional<std::string> get(const std::string& o) const {
    auto it = options.find(o);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

const std::set<std::string> kGlobalOptions = {"port", "timeout", "state"};
const std::map<std::string, std::set<std::string>> kCommandOptions = {
    {"connect", {}},
    {"exit", {}},
    {"coupling", {"a", "b"}},
    {"vdiv", {"a", "b"}},
    {"timebase", {}},
    {"sync", {}},
    {"trigger-mode", {}},
    {"stop", {}},
    {"capture",
     {"channel", "samples", "out", "vdiv", "timebase", "plot", "no-plot", "count",
      "capture-timeout"}},
};
const std::set<std::string> kFlags = {"no-plot", "help"};

Args parse(const std::vector<std::string>& argv) {
  Args a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& s = argv[i];
    if (s.size() > 2 && s.starts_with("--")) {
      std::string name = s.substr(2), value;
      bool inline_value = false;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        inline_value = true;
      }
      if (!kFlags.contains(name) && !inline_value) {
        if (i + 1 >= argv.size()) usage_error("option --" + name + " needs a value");
        value = argv[++i];
      }
      if (a.options.contains(name)) usage_error("option --" + name + " given twice");
      a.options[name] = value;
    } else if (a.command.empty()) {
      a.command = s;
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

void check_options(const Args& a) {
  auto cmd = kCommandOptions.find(a.command);
  if (cmd == kCommandOptions.end()) usage_error("unknown command '" + a.command + "'");
  for (const auto& [name, value] : a.options) {
    if (!kGlobalOptions.contains(name) && !cmd->second.contains(name)) {
      usage_error("option --" + name + " does not belong to '" + a.command + "'");
    }
  }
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

int channel_of(const std::string& text) {
  if (text == "a" || text == "A") return 0;
  if (text == "b" || text == "B") return 1;
  usage_error("--channel must be a or b, not '" + text + "'");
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

const std::string& single_positional(const Args& a, const std::string& what) {
  if (a.positional.size() != 1) usage_error("'" + a.command + "' takes one " + what);
  return a.positional[0];
}

class ProgressBar {
 public:
  ProgressBar(std::ostream& err, int count, bool tty) : err_(err), count_(count), tty_(tty) {}
  bool shown() const { return count_ > 1 || tty_; }
  void update(int done, double part) {
    if (!shown() || !tty_) return;
    draw(done, part, "\r");
  }
  void capture_done(int done) {
    if (!shown()) return;
    draw(done, 0, tty_ ? "\r" : "");
    if (!tty_) err_ << "\n";
  }
  // Makes room for a line on standard output.
  void clear() {
    if (shown() && tty_) err_ << "\r\033[K" << std::flush;
  }
  void finish() {
    if (shown() && tty_) err_ << "\n" << std::flush;
  }

 private:
  void draw(int done, double part, const char* lead) {
    constexpr int kWidth = 30;
    const double f = (done + part) / count_;
    const int filled = static_cast<int>(f * kWidth);
    const int percent = static_cast<int>(f * 100);
    if (tty_ && filled == last_filled_ && done == last_done_ && percent == last_percent_) return;
    last_filled_ = filled;
    last_done_ = done;
    last_percent_ = percent;
    err_ << lead << "capturing [" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kWidth - filled), '-') << "] " << done << "/"
         << count_ << " " << percent << "%" << std::flush;
  }
  std::ostream& err_;
  int count_;
  bool tty_;
  int last_filled_ = -1, last_done_ = -1, last_percent_ = -1;
};

fs::path numbered(const fs::path& p, int k, int count) {
  if (count == 1) return p;
  std::string n = std::to_string(k);
  n.insert(0, std::to_string(count).size() - n.size(), '0');
  fs::path out = p;
  out.replace_filename(p.stem().string() + "-" + n + p.extension().string());
  return out;
}

void check_writable_dir(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::is_directory(dir) || ::access(dir.c_str(), W_OK) != 0) {
    throw PcError(ExitStatus::failure, "cannot write " + file.string() + ": folder " +
                                           dir.string() + " is missing or not writable");
  }
}

struct Session {
  std::string port{};
  std::chrono::milliseconds timeout{1000};
  StateFile state{fs::path{}};
  std::ostream& out;
  std::ostream& err;
  bool err_is_tty;
};

void save_state(const Session& s, const ScopeSettings& settings) {
  try {
    s.state.save(settings);
  } catch (const std::exception& e) {
    s.err << "zelvik3-pc: warning: the settings were sent but not remembered: " << e.what() << "\n";
  }
}

void send_vdiv(Session& s, ScopeLink& link, std::optional<int> a, std::optional<int> b) {
  const std::uint8_t d[2] = {static_cast<std::uint8_t>(a ? *a : protocol::kVdivKeep),
                             static_cast<std::uint8_t>(b ? *b : protocol::kVdivKeep)};
  link.command(Command::vdiv, d);
  ScopeSettings st = s.state.load();
  if (a) st.vdiv[0] = a;
  if (b) st.vdiv[1] = b;
  save_state(s, st);
}

void send_time_base(Session& s, ScopeLink& link, int row) {
  const std::uint8_t d[1] = {static_cast<std::uint8_t>(row)};
  link.command(Command::time_base, d);
  ScopeSettings st = s.state.load();
  st.time_base = row;
  save_state(s, st);
}

int run_capture(Session& s, const Args& a) {
  auto need = [&](const char* o) {
    auto v = a.get(o);
    if (!v) usage_error(std::string("capture needs --") + o);
    return *v;
  };
  if (!a.positional.empty()) usage_error("capture takes no word '" + a.positional[0] + "'");
  const int channel = channel_of(need("channel"));
  const auto samples = static_cast<std::uint32_t>(
      parse_number(need("samples"), "--samples", 1, protocol::kMaxSamples));
  const fs::path out = need("out");
  const int count =
      static_cast<int>(parse_number(a.get("count").value_or("1"), "--count", 1, 1'000'000));
  const auto capture_timeout = std::chrono::milliseconds(
      parse_number(a.get("capture-timeout").value_or("5000"), "--capture-timeout", 1, 86'400'000));
  if (a.has("plot") && a.has("no-plot")) usage_error("give either --plot or --no-plot");
  std::optional<fs::path> plot;
  if (a.has("plot")) {
    plot = fs::path(*a.get("plot"));
  } else if (!a.has("no-plot")) {
    plot = fs::path(out).replace_extension(".png");
  }

  const std::optional<int> set_vdiv =
      a.has("vdiv") ? std::optional(vdiv_of(*a.get("vdiv"))) : std::nullopt;
  const std::optional<int> set_tb =
      a.has("timebase") ? std::optional(time_base_of(*a.get("timebase"))) : std::nullopt;
  const ScopeSettings known = s.state.load();
  const std::optional<int> vdiv = set_vdiv ? set_vdiv : known.vdiv[channel];
  const std::optional<int> tb = set_tb ? set_tb : known.time_base;
  const char ch = channel == 0 ? 'A' : 'B';
  if (!vdiv) {
    usage_error(std::string("the V/div of channel ") + ch +
                " is not known: give --vdiv (it is then set on the scope) or set it with `vdiv`");
  }
  if (!tb) {
    usage_error(
        "the time base is not known: give --timebase (it is then set on the scope) or "
        "set it with `timebase`");
  }
  check_writable_dir(out);
  if (plot) check_writable_dir(*plot);

  SerialPort port(s.port);
  ScopeLink link(port, s.timeout);
  if (set_vdiv) {
    send_vdiv(s, link, channel == 0 ? set_vdiv : std::nullopt,
              channel == 1 ? set_vdiv : std::nullopt);
  }
  if (set_tb) send_time_base(s, link, *set_tb);

  ProgressBar bar(s.err, count, s.err_is_tty);
  for (int k = 1; k <= count; ++k) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes =
          link.capture(static_cast<std::uint8_t>(channel), samples, capture_timeout,
                       [&](std::size_t got, std::size_t total) {
                         bar.update(k - 1, static_cast<double>(got) / static_cast<double>(total));
                       });
    } catch (...) {
      bar.finish();
      throw;
    }
    const auto rows = convert_samples(bytes, *vdiv, *tb);
    const fs::path csv = numbered(out, k, count);
    std::string written = csv.string();
    try {
      write_file_atomically(csv, csv_text(rows));
      if (plot) {
        const fs::path png = numbered(*plot, k, count);
        PlotInfo info;
        info.title = std::string("Zelvik3 channel ") + ch + ", " + std::to_string(samples) +
                     " samples" + (count > 1 ? ", capture " + std::to_string(k) : "");
        info.vdiv_index = *vdiv;
        info.time_base_index = *tb;
        write_file_atomically(png, plot_png(rows, info));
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

int dispatch(Session& s, const Args& a) {
  if (a.command == "capture") return run_capture(s, a);

  // Check the whole line before the port is touched.
  std::optional<int> vdiv_a, vdiv_b, tb;
  std::optional<std::uint8_t> byte;
  std::uint8_t pair[2] = {0, 0};
  if (a.command == "connect" || a.command == "exit" || a.command == "stop") {
    if (!a.positional.empty())
      usage_error("'" + a.command + "' takes no word '" + a.positional[0] + "'");
  } else if (a.command == "coupling") {
    if (!a.positional.empty() || (!a.has("a") && !a.has("b"))) {
      usage_error("coupling needs --a MODE and/or --b MODE");
    }
    pair[0] = a.has("a") ? coupling_of(*a.get("a")) : protocol::kCouplingKeep;
    pair[1] = a.has("b") ? coupling_of(*a.get("b")) : protocol::kCouplingKeep;
  } else if (a.command == "vdiv") {
    if (!a.positional.empty() || (!a.has("a") && !a.has("b"))) {
      usage_error("vdiv needs --a V and/or --b V");
    }
    if (a.has("a")) vdiv_a = vdiv_of(*a.get("a"));
    if (a.has("b")) vdiv_b = vdiv_of(*a.get("b"));
  } else if (a.command == "timebase") {
    tb = time_base_of(single_positional(a, "time base"));
  } else if (a.command == "sync") {
    if (single_positional(a, "source") == "a") {
      usage_error(
          "the scope takes the sync byte as its source number and 0 switches the trigger "
          "off, so channel A cannot be chosen from the PC; use b, digital or off");
    }
    byte = choice_of(single_positional(a, "source"), "the sync source",
                     {{"off", 0}, {"b", 1}, {"digital", 2}});
  } else if (a.command == "trigger-mode") {
    byte = choice_of(single_positional(a, "mode"), "the trigger mode",
                     {{"rise", 0},
                      {"fall", 1},
                      {"in-window", 2},
                      {"out-window", 3},
                      {"cond", 0},
                      {"diff", 1},
                      {"c-or-d", 2},
                      {"c-and-d", 3}});
  }

  SerialPort port(s.port);
  ScopeLink link(port, s.timeout);
  if (a.command == "connect") {
    if (link.enter_host_mode() == ScopeLink::Entered::now) {
      // Whatever the scope had is unknown to this program.
      save_state(s, ScopeSettings{});
      s.out << "the scope is in PC mode\n";
    } else {
      s.out << "the scope was already in PC mode\n";
    }
  } else if (a.command == "exit") {
    link.leave_host_mode();
    save_state(s, ScopeSettings{});
    s.out << "the scope left PC mode\n";
  } else if (a.command == "stop") {
    const std::uint8_t zero[1] = {0};
    link.command(Command::stop, zero);
    s.out << "stopped\n";
  } else if (a.command == "coupling") {
    link.command(Command::coupling, pair);
    s.out << "coupling set\n";
  } else if (a.command == "vdiv") {
    send_vdiv(s, link, vdiv_a, vdiv_b);
    if (vdiv_a) s.out << "channel A: " << vdiv_row(*vdiv_a).label << "\n";
    if (vdiv_b) s.out << "channel B: " << vdiv_row(*vdiv_b).label << "\n";
  } else if (a.command == "timebase") {
    send_time_base(s, link, *tb);
    s.out << "time base: " << time_base_row(*tb).label << "\n";
  } else if (a.command == "sync") {
    const std::uint8_t d[1] = {*byte};
    link.command(Command::sync, d);
    s.out << "trigger synchronisation set\n";
  } else if (a.command == "trigger-mode") {
    const std::uint8_t d[1] = {*byte};
    link.command(Command::trigger_mode, d);
    s.out << "trigger mode set\n";
  }
  return 0;
}

}  // namespace

int run_cli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
            bool err_is_tty) {
  try {
    Args a = parse(argv);
    if (a.has("help") || a.command == "help") {
      out << kUsage;
      return 0;
    }
    if (a.command.empty()) usage_error("no command given");
    check_options(a);
    Session s{.out = out, .err = err, .err_is_tty = err_is_tty};
    auto port = a.get("port");
    if (!port || port->empty()) usage_error("--port PATH is required");
    s.port = *port;
    if (auto t = a.get("timeout")) {
      s.timeout = std::chrono::milliseconds(parse_number(*t, "--timeout", 1, 600'000));
    }
    s.state =
        StateFile(a.has("state") ? fs::path(*a.get("state")) : StateFile::default_for(s.port));
    return dispatch(s, a);
  } catch (const PcError& e) {
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(e.status());
  } catch (const std::exception& e) {
    err << "zelvik3-pc: " << e.what() << "\n";
    return static_cast<int>(ExitStatus::failure);
  }
}

}  // namespace zelvik3::pc
