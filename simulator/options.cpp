/*
 * Turns the argument list into an Options value, or into one error text, and later checks the
 * files it names. parse_options and usage_text build the same CLI11 app through describe, which
 * registers each option in an OptionTable together with a closure that writes one field of
 * Options. OptionTable::parse scans the raw words, lets CLI11 split them, then runs those
 * closures; parse_options tests combinations last. check_files is a separate step that needs a
 * filled Options and may rewrite its trace and vcd paths.
 */
#include "options.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>

#include "board/output_file.h"

#include "script_values.h"
#include "board/trace.h"

#ifndef ZELVIK3_VERSION
// Must be a string literal, quotes included, when the build defines it: version_text appends it to
// a std::string.
#define ZELVIK3_VERSION "unknown"
#endif

namespace sim {

namespace {

// The exit statuses repeat the ExitStatus values in run_control.h by hand; change both together.
const char* const kFooter =
    "Window keys: arrows and Enter for the five keys, P for the power key, F1/h/? for the\n"
    "help overlay (it lists the keys that set the signals), F12 or S for a screenshot, Esc\n"
    "to quit.\n"
    "Exit status: 0 script end or power off, 1 firmware fault or a wait-until that timed out,\n"
    "2 bad option or script line, 130 Ctrl-C or SIGTERM.";

// The option table. CLI11 splits the words and writes the help; the checks
// after the split stay here so every option says what is wrong in the same
// words ("needs a value", "given twice").
class OptionTable {
 public:
  explicit OptionTable(CLI::App& app) : app_(app) {}

  // `target` is held by reference and written only when parse() reaches the checks, so it must
  // outlive the table's use. TakeAll lets CLI11 accept a repeated flag, which leaves the "given
  // twice" message to the check below.
  void flag(const std::string& name, bool& target, const std::string& help) {
    flags_.push_back(name);
    CLI::Option* opt =
        app_.add_flag(name, help)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    checks_.push_back([opt, name, &target]() -> std::string {
      if (opt->count() > 1) return name + " given twice";
      // Written in both cases: a flag that was not given sets its field to false.
      target = opt->count() == 1;
      return {};
    });
  }

  // `check` turns the word into the field and returns an error, or "".
  void value(const std::string& name, const std::string& type, const std::string& help,
             std::function<std::string(const std::string&)> check) {
    // Registers the name for the missing-value scan in parse(). `check` is called just when the
    // option came once with a non-empty word, so it need not handle absence or repetition itself.
    values_.push_back(name);
    CLI::Option* opt = app_.add_option(name, help)
                           ->type_name(type)
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    checks_.push_back([opt, name, check = std::move(check)]() -> std::string {
      if (opt->count() == 0) return {};
      if (opt->count() > 1) return name + " given twice";
      const std::string& v = opt->results().front();
      if (v.empty()) return name + " needs a value";
      return check(v);
    });
  }

  // Stores the word as it is. A field left without a value means the option was not given, which
  // the combination tests in parse_options rely on.
  void text(const std::string& name, std::optional<std::string>& target, const std::string& type,
            const std::string& help) {
    value(name, type, help, [&target](const std::string& v) {
      target = v;
      return std::string();
    });
  }

  // Splits `args` and runs the checks; returns the first error.
  std::string parse(const std::vector<std::string>& args, bool& help) {
    // A flag's `=value` would be read by CLI11 as a true/false override.
    for (const std::string& a : args) {
      // `--headless=false` stops here with "--headless takes no value"; `--seed=7` passes, since
      // "--seed" is not among the flags.
      const size_t eq = a.find('=');
      if (eq != std::string::npos &&
          std::find(flags_.begin(), flags_.end(), a.substr(0, eq)) != flags_.end())
        return a.substr(0, eq) + " takes no value";
    }
    // CLI11 takes the next word as the value whatever it is; "--eeprom
    // --headless" would name the file "--headless".
    for (size_t i = 0; i < args.size(); ++i) {
      // Only the two-word form matches here. `--seed=7` is a single word that differs from the
      // registered name, so its value is left to CLI11.
      if (std::find(values_.begin(), values_.end(), args[i]) == values_.end()) continue;
      if (i + 1 == args.size() || looks_like_option(args[i + 1])) return args[i] + " needs a value";
      ++i;
    }
    // CLI11's vector overload of parse takes words from the back, so the order must be reversed or
    // the last argument would be read first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
      app_.parse(reversed);
    } catch (const CLI::CallForHelp&) {
      // Returns before the checks run, so no other field is filled in; with --help the caller can
      // use nothing but `help`.
      help = true;
      return {};
    } catch (const CLI::ArgumentMismatch& e) {
      // "--script: 1 required FILE missing": the option's value did not come.
      const std::string what = e.what();
      // Keeps the option name in front of the colon; a text without a colon is kept whole, because
      // find then returns npos.
      return what.substr(0, what.find(':')) + " needs a value";
    } catch (const CLI::ParseError& e) {
      return e.what();
    }
    // allow_extras in describe makes CLI11 collect words it does not know instead of throwing. The
    // first one is reported: `--foo=3` as unknown option "--foo", a bare word or a lone "-" as an
    // unexpected argument.
    if (const std::vector<std::string> extra = app_.remaining(); !extra.empty()) {
      const std::string& w = extra.front();
      if (w.size() > 1 && w[0] == '-') {
        return "unknown option " + w.substr(0, w.find('=')) + " (see --help)";
      }
      return "unexpected argument \"" + w + "\" (see --help)";
    }
    // Fields are written from here on, in the order of registration. With several bad options the
    // one registered first in describe is reported, not the first on the command line, and later
    // fields stay untouched.
    for (const auto& check : checks_)
      if (std::string e = check(); !e.empty()) return e;
    return {};
  }

 private:
  CLI::App& app_;
  // A lone "-" is a value (standard input for --script), and so is a word such as "-5": `--seed
  // -5` gets past the scan and is judged by the option's own check.
  static bool looks_like_option(const std::string& w) {
    return w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9');
  }

  // Names as registered, dashes included; parse() compares raw words with them before CLI11 sees
  // any.
  std::vector<std::string> flags_;
  std::vector<std::string> values_;
  std::vector<std::function<std::string()>> checks_;
};

// The device list is written out here, in the help text and in the script parser, while the test
// itself uses board::kTraceDevices. A new device needs all of them changed.
std::string trace_devices_error(const std::string& d) {
  return "--trace-devices: unknown device \"" + d +
         "\" (beep, cpld, eeprom, i2c, keys, lcd, power, uart)";
}

// The whole command line; `o` receives the values when `table.parse` runs.
void describe(CLI::App& app, OptionTable& t, Options& o) {
  app.description("Runs the Zelvik3 firmware on the virtual board, in a window or headless.");
  app.footer(kFooter);
  // Without this CLI11 would throw on an unknown word, and parse() could not give its own message
  // with the hint at --help.
  app.allow_extras();
  app.set_help_flag("-h,--help", "this text");
  // An ordinary flag, unlike --help: a command line with --version must still get through the
  // whole of parse() before the version is reported.
  t.flag("--version", o.version, "print the version and exit");
  t.flag("--headless", o.headless, "no window");
  t.flag("--realtime", o.realtime,
         "pace virtual time to the wall clock (the default with a window)");
  t.text("--script", o.script, "FILE",
         "run the script (- for standard input); the run ends when it ends");
  t.flag("--demo", o.demo,
         "run the built-in demo scene (a calibrated scope, two signals, the keys that set V/div "
         "and time base, then the zero correction); headless it writes its screenshots");
  t.text("--shots", o.shots, "DIR",
         "folder for shot (default: the current folder; demo-shots for --demo)");
  t.text("--eeprom", o.eeprom, "FILE",
         "EEPROM image (a regular file), created blank (0xFF) if missing, written back at the end");
  t.flag("--blank-eeprom", o.blank_eeprom,
         "start from a blank EEPROM (every byte 0xFF) instead of the shipped, calibrated one");
  t.value("--serial", "pty",
          "open a pseudo-terminal for the scope's serial port and print 'serial: PATH' on "
          "standard error",
          [&o](const std::string& v) -> std::string {
            if (v != "pty") return "--serial takes \"pty\", not \"" + v + "\"";
            o.serial_pty = true;
            return {};
          });
  t.text("--trace", o.trace, "FILE", "write the device event trace");
  t.value("--trace-devices", "LIST",
          "only these devices in the trace, comma-separated (beep, cpld, eeprom, i2c, keys, lcd, "
          "power, uart)",
          [&o](const std::string& v) -> std::string {
            // `<=` gives the empty item after a trailing comma its turn. For "lcd,uart" the items
            // start at 0 and 4 and `at` ends at 9, past the size of 8; for "lcd," the second item
            // is "", which is refused as an unknown device.
            for (size_t at = 0; at <= v.size();) {
              const size_t comma = std::min(v.find(',', at), v.size());
              const std::string d = v.substr(at, comma - at);
              if (std::find(board::kTraceDevices.begin(), board::kTraceDevices.end(), d) ==
                  board::kTraceDevices.end())
                return trace_devices_error(d);
              o.trace_devices.push_back(d);
              at = comma + 1;
            }
            return {};
          });
  t.text("--image", o.image, "ELF", "run the real ARM image instead of the native build");
  t.value("--seed", "N", "seed of every noise source", [&o](const std::string& v) -> std::string {
    std::string err;
    // The field has 64 bits, but the limit passed is the largest 32-bit value.
    auto n = parse_unsigned(v, 0xFFFFFFFFu, err);
    if (!n) return "--seed: " + err;
    o.seed = *n;
    return {};
  });
  // Debugging the image, and pin-level traces.
  t.value("--gdb", "PORT",
          "serve the GDB remote protocol for the image on 127.0.0.1:PORT (0: a free port, "
          "printed as 'gdb: listening on 127.0.0.1:PORT')",
          [&o](const std::string& v) -> std::string {
            std::string err;
            // 65535 is the largest uint16_t, which the cast below depends on.
            auto n = parse_unsigned(v, 65535, err);
            if (!n) return "--gdb: " + err;
            o.gdb_port = static_cast<uint16_t>(*n);
            return {};
          });
  t.flag("--gdb-wait", o.gdb_wait,
         "with --gdb: halt at the reset vector until a debugger attaches");
  t.text("--vcd", o.vcd, "FILE", "write a Value Change Dump of the board's pins");
  t.text("--vcd-signals", o.vcd_signals, "LIST",
         "only these signals or groups in the VCD, comma-separated (lcd, cpld, i2c, uart, keys, "
         "power, beep, or a signal's name such as lcd_wr)");
}

}  // namespace

// The closures write through `o` straight into `r.options`, so `r` must exist before the table is
// described. When `error` is set, the options may be only partly filled.
OptionsResult parse_options(const std::vector<std::string>& args) {
  OptionsResult r;
  Options& o = r.options;
  CLI::App app("", "zelvik3-sim");
  OptionTable table(app);
  describe(app, table, o);
  r.error = table.parse(args, o.help);
  // Combinations are not tested for --help or --version, so `--version --gdb-wait` still gives the
  // version.
  if (!r.error.empty() || o.help || o.version) return r;
  // The first conflict found is the one reported. Optional fields are tested for presence, not
  // value: port 0 counts as a given --gdb.
  if (o.demo && o.script)
    r.error = "--demo and --script exclude each other";
  else if (o.blank_eeprom && o.eeprom)
    r.error = "--blank-eeprom and --eeprom exclude each other (the file says what the chip holds)";
  else if (!o.trace_devices.empty() && !o.trace)
    r.error = "--trace-devices needs --trace";
  else if (o.gdb_port && !o.image)
    r.error = "--gdb needs --image (the debugger speaks to the ARM image)";
  else if (o.gdb_wait && !o.gdb_port)
    r.error = "--gdb-wait needs --gdb";
  else if (o.vcd_signals && !o.vcd)
    r.error = "--vcd-signals needs --vcd";
  return r;
}

// Stops at the first problem. `o` is changed only after all checks have passed, so on an error it
// still holds the paths as typed.
std::string check_files(Options& o) {
  // The image is read at random places: only a regular file will do (a
  // folder threw, a FIFO blocked). A missing one is told about later.
  if (o.image) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. A path that stat fails
    // on goes through here.
    if (::stat(o.image->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return "--image: " + *o.image + " is " +
             (S_ISDIR(st.st_mode)    ? "a folder"
              : S_ISFIFO(st.st_mode) ? "a FIFO"
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                           : "not a regular file") +
             "; give the ELF file";
  }
  // Written back at the end: a folder that takes no file must fail now,
  // not after the run.
  if (o.eeprom)
    if (std::string e = board::check_folder_writable(*o.eeprom); !e.empty()) return "--eeprom: " + e;
  // Only the error matters in this pass; the resolved path is dropped and worked out again at the
  // end, once the files are known to be distinct.
  for (auto [option, name] : {std::pair{"--trace", &o.trace}, std::pair{"--vcd", &o.vcd}}) {
    if (!*name) continue;
    const board::OutputTarget t = board::resolve_output(**name);
    if (!t.error.empty()) return std::string(option) + ": " + t.error;
  }
  // The last member is true for the files the run writes. The EEPROM image counts as one because
  // it is written back at the end.
  std::vector<board::NamedFile> files;
  // "-" is standard input, not a file name, so it takes no part in the comparison.
  if (o.script && *o.script != "-") files.push_back({"--script", *o.script, false});
  if (o.image) files.push_back({"--image", *o.image, false});
  if (o.eeprom) files.push_back({"--eeprom", *o.eeprom, true});
  if (o.trace) files.push_back({"--trace", *o.trace, true});
  if (o.vcd) files.push_back({"--vcd", *o.vcd, true});
  if (std::string e = board::check_distinct(files); !e.empty()) return e;
  // A symbolic link is written through: the file it names is replaced.
  if (o.trace) o.trace = board::resolve_output(*o.trace).path;
  if (o.vcd) o.vcd = board::resolve_output(*o.vcd).path;
  return {};
}

// Builds a throwaway table over a local Options and parses nothing; going through describe keeps
// the help in step with what parse_options accepts.
std::string usage_text() {
  CLI::App app("", "zelvik3-sim");
  OptionTable table(app);
  Options o;
  describe(app, table, o);
  return app.help();
}

std::string version_text() { return std::string("zelvik3-sim ") + ZELVIK3_VERSION; }

}  // namespace sim
