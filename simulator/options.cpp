#include "options.h"

#include <algorithm>

#include "script_values.h"
#include "trace.h"

namespace sim {

const char* usage_text() {
  return "usage: zelvik3-sim [options]\n"
         "Runs the Zelvik3 firmware on the virtual board, in a window or headless.\n"
         "\n"
         "  --headless        no window\n"
         "  --realtime        pace virtual time to the wall clock (the default with a window)\n"
         "  --script FILE     run the script (- for standard input); the run ends when it ends\n"
         "  --demo            run the built-in demo scene (two signals, then the keys that set\n"
         "                    V/div and time base); headless it writes its screenshots\n"
         "  --shots DIR       folder for shot (default: the current folder; demo-shots for "
         "--demo)\n"
         "  --eeprom FILE     EEPROM image, created blank (0xFF) if missing, written back at the "
         "end\n"
         "  --serial pty      open a pseudo-terminal for the scope's serial port and print\n"
         "                    'serial: PATH' on standard error\n"
         "  --trace FILE      write the device event trace\n"
         "  --trace-devices LIST  only these devices in the trace, comma-separated (beep,\n"
         "                    cpld, eeprom, i2c, keys, lcd, power, uart)\n"
         "  --image ELF       run the real ARM image instead of the native build\n"
         "  --seed N          seed of every noise source\n"
         "  --help            this text\n"
         "\n"
         "Window keys: arrows and Enter for the five keys, P for the power key, Esc to quit.\n"
         "Exit status: 0 script end or power off, 1 firmware fault, 2 bad option or script line.\n";
}

OptionsResult parse_options(const std::vector<std::string>& args) {
  OptionsResult r;
  Options& o = r.options;
  auto fail = [&r](std::string msg) {
    r.error = std::move(msg);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto flag = [&](bool& target) {
      if (inline_value) return false;
      if (target) return false;
      target = true;
      return true;
    };
    auto value = [&](std::optional<std::string>& target) -> std::string {
      if (target) return name + " given twice";
      if (inline_value) {
        target = *inline_value;
      } else {
        if (i + 1 >= args.size()) return name + " needs a value";
        target = args[++i];
      }
      if (target->empty()) return name + " needs a value";
      return {};
    };

    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--headless" || name == "--realtime" || name == "--demo") {
      bool& target = name == "--headless" ? o.headless : name == "--realtime" ? o.realtime : o.demo;
      if (!flag(target))
        return fail(inline_value ? name + " takes no value" : name + " given twice");
    } else if (name == "--script" || name == "--shots" || name == "--eeprom" || name == "--trace" ||
               name == "--image") {
      std::optional<std::string>& target = name == "--script"   ? o.script
                                           : name == "--shots"  ? o.shots
                                           : name == "--eeprom" ? o.eeprom
                                           : name == "--trace"  ? o.trace
                                                                : o.image;
      if (std::string e = value(target); !e.empty()) return fail(e);
    } else if (name == "--trace-devices") {
      std::optional<std::string> v;
      if (!o.trace_devices.empty()) return fail("--trace-devices given twice");
      if (std::string e = value(v); !e.empty()) return fail(e);
      for (size_t at = 0; at <= v->size();) {
        const size_t comma = std::min(v->find(',', at), v->size());
        const std::string d = v->substr(at, comma - at);
        if (std::find(board::kTraceDevices.begin(), board::kTraceDevices.end(), d) ==
            board::kTraceDevices.end())
          return fail("--trace-devices: unknown device \"" + d +
                      "\" (beep, cpld, eeprom, i2c, keys, lcd, power, uart)");
        o.trace_devices.push_back(d);
        at = comma + 1;
      }
    } else if (name == "--serial") {
      std::optional<std::string> v;
      if (o.serial_pty) return fail("--serial given twice");
      if (std::string e = value(v); !e.empty()) return fail(e);
      if (*v != "pty") return fail("--serial takes \"pty\", not \"" + *v + "\"");
      o.serial_pty = true;
    } else if (name == "--seed") {
      std::optional<std::string> v;
      if (o.seed) return fail("--seed given twice");
      if (std::string e = value(v); !e.empty()) return fail(e);
      std::string err;
      auto n = parse_unsigned(*v, 0xFFFFFFFFu, err);
      if (!n) return fail("--seed: " + err);
      o.seed = *n;
    } else if (name.rfind("-", 0) == 0) {
      return fail("unknown option " + name + " (see --help)");
    } else {
      return fail("unexpected argument \"" + name + "\" (see --help)");
    }
  }
  if (o.demo && o.script) return fail("--demo and --script exclude each other");
  if (!o.trace_devices.empty() && !o.trace) return fail("--trace-devices needs --trace");
  return r;
}

}  // namespace sim
