/*
 * Parses a whole script into commands before any of them runs. parse_script cuts the text into
 * lines, drops comments and blank lines, and gives the words of each remaining line to a
 * LineParser, which picks a method by the first word and returns an Action or leaves a reason in
 * `error`. The first bad line ends the parse and becomes a ScriptError. Words are views into the
 * caller's text while parsing; the finished commands hold copies, so the text may go away
 * afterwards.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "script.h"
#include "script_values.h"
#include "board/trace.h"

namespace sim {

namespace {

// The words are views into `line`, not copies. Runs of spaces and tabs count as one separator, so
// "press   ok" gives "press" and "ok".
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // After trailing blanks `i` equals `start`, and no empty word is added; the other methods rely
    // on words having at least one character.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The '\r' is dropped at the end only, so scripts with CRLF line ends parse like the others.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Parses one command's words; on failure leaves the reason in `error`.
class LineParser {
 public:
  explicit LineParser(std::vector<std::string_view> words) : w_(std::move(words)) {}

  std::optional<Action> parse() {
    // Needs at least one word. parse_script guarantees it by skipping lines that are empty after
    // trimming.
    const std::string_view cmd = w_[0];
    if (cmd == "wait") return wait();
    if (cmd == "press") return press();
    if (cmd == "power") return power();
    if (cmd == "shot") return shot();
    if (cmd == "signal") return signal();
    if (cmd == "digital") return digital();
    if (cmd == "battery") return battery();
    if (cmd == "eeprom") return eeprom();
    if (cmd == "send") return send();
    if (cmd == "fault") return fault();
    if (cmd == "wait-until") return wait_until();
    if (cmd == "quit") {
      if (!arity(1, 1, "quit")) return std::nullopt;
      return QuitCmd{};
    }
    error = "unknown command \"" + std::string(cmd) +
            "\" (wait, press, power, shot, signal, digital, battery, eeprom, send, fault, "
            "wait-until, quit)";
    return std::nullopt;
  }

  // Meaningful only after parse() returned nothing; parse_script copies it into the ScriptError.
  std::string error;

 private:
  // Counts include the command word, so "wait T" is (2, 2). With too many words, w_[max] is the
  // first surplus one and is quoted in the message.
  bool arity(size_t min, size_t max, const char* usage) {
    if (w_.size() < min) {
      error = std::string("missing argument (") + usage + ")";
      return false;
    }
    if (w_.size() > max) {
      error = "unexpected \"" + std::string(w_[max]) + "\" (" + usage + ")";
      return false;
    }
    return true;
  }

  // When parse_duration fails, its empty result is passed on with the reason it left in `error`.
  // Zero gets its own message here.
  std::optional<board::Time> positive_duration(std::string_view word) {
    auto t = parse_duration(word, error);
    if (t && *t == 0) {
      error = "duration \"" + std::string(word) + "\" must be longer than zero";
      return std::nullopt;
    }
    return t;
  }

  std::optional<Action> wait() {
    if (!arity(2, 2, "wait T")) return std::nullopt;
    // Uses parse_duration directly, not positive_duration: a wait of zero is not refused, while a
    // press or power of zero length is.
    auto t = parse_duration(w_[1], error);
    if (!t) return std::nullopt;
    return WaitCmd{*t};
  }

  std::optional<Action> press() {
    if (!arity(2, 3, "press ok|up|down|left|right [T]")) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, Key>, 5> kKeys{{{"ok", Key::Ok},
                                                                            {"up", Key::Up},
                                                                            {"down", Key::Down},
                                                                            {"left", Key::Left},
                                                                            {"right", Key::Right}}};
    std::optional<Key> key;
    for (const auto& [name, k] : kKeys)
      if (w_[1] == name) key = k;
    if (!key) {
      error = "unknown key \"" + std::string(w_[1]) + "\" (ok, up, down, left, right)";
      return std::nullopt;
    }
    board::Time t = kDefaultPress;
    if (w_.size() == 3) {
      auto d = positive_duration(w_[2]);
      if (!d) return std::nullopt;
      t = *d;
    }
    return PressCmd{*key, t};
  }

  std::optional<Action> power() {
    if (!arity(2, 2, "power T")) return std::nullopt;
    auto t = positive_duration(w_[1]);
    if (!t) return std::nullopt;
    return PowerCmd{*t};
  }

  std::optional<Action> shot() {
    if (!arity(2, 2, "shot NAME")) return std::nullopt;
    const std::string_view name = w_[1];
    // The picture goes into the shots folder and nowhere else.
    for (char c : name) {
      // No '/' is let through, so a name cannot lead to another folder.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
      if (!ok) {
        error = "shot name \"" + std::string(name) +
                "\" may hold only letters, digits, '_', '-' and '.'";
        return std::nullopt;
      }
    }
    // Rules out "." and ".." as well as hidden files. front() is valid because words are never
    // empty.
    if (name.front() == '.') {
      error = "shot name \"" + std::string(name) + "\" must not start with '.'";
      return std::nullopt;
    }
    return ShotCmd{std::string(name)};
  }

  std::optional<Action> signal() {
    if (!arity(5, 6, "signal a|b sine|square|triangle|dc|noise FREQ VPP [OFFSET]"))
      return std::nullopt;
    SignalCmd s{};
    if (w_[1] == "a")
      s.channel = Channel::A;
    else if (w_[1] == "b")
      s.channel = Channel::B;
    else {
      error = "unknown channel \"" + std::string(w_[1]) + "\" (a or b)";
      return std::nullopt;
    }
    const auto* name = std::find(std::begin(kWaveNames), std::end(kWaveNames), w_[2]);
    if (name == std::end(kWaveNames)) {
      error = "unknown wave \"" + std::string(w_[2]) + "\" (sine, square, triangle, dc, noise)";
      return std::nullopt;
    }
    // The position in kWaveNames becomes the enum value: "triangle" is at index 2, which is
    // Wave::Triangle. The two lists must keep the same order.
    s.wave = static_cast<Wave>(name - std::begin(kWaveNames));
    auto f = parse_frequency(w_[3], error);
    if (!f) return std::nullopt;
    // FREQ has a fixed place in the line, so dc and noise must give it too, but for them zero is
    // accepted.
    if (is_periodic(s.wave) && *f <= 0) {
      error = "a " + std::string(w_[2]) + " needs a frequency above 0";
      return std::nullopt;
    }
    s.freq_hz = *f;
    auto vpp = parse_volts(w_[4], error);
    if (!vpp) return std::nullopt;
    // Only the peak-to-peak size is tested for its sign; an offset may lie below zero.
    if (*vpp < 0) {
      error = "VPP \"" + std::string(w_[4]) + "\" must not be negative";
      return std::nullopt;
    }
    s.vpp = *vpp;
    s.offset = 0;
    if (w_.size() == 6) {
      auto off = parse_volts(w_[5], error);
      if (!off) return std::nullopt;
      s.offset = *off;
    }
    return s;
  }

  std::optional<Action> digital() {
    if (!arity(3, 3, "digital counter FREQ | digital const VALUE")) return std::nullopt;
    if (w_[1] == "counter") {
      auto f = parse_frequency(w_[2], error);
      if (!f) return std::nullopt;
      if (*f <= 0) {
        error = "the counter needs a frequency above 0";
        return std::nullopt;
      }
      return DigitalCounterCmd{*f};
    }
    if (w_[1] == "const") {
      // The limit of 255 is what lets the value fit the uint8_t cast below.
      auto v = parse_unsigned(w_[2], 255, error);
      if (!v) return std::nullopt;
      return DigitalConstCmd{static_cast<uint8_t>(*v)};
    }
    error = "unknown digital source \"" + std::string(w_[1]) + "\" (counter or const)";
    return std::nullopt;
  }

  std::optional<Action> battery() {
    if (!arity(2, 2, "battery N")) return std::nullopt;
    auto v = parse_unsigned(w_[1], 4095, error);
    if (!v) return std::nullopt;
    return BatteryCmd{static_cast<uint16_t>(*v)};
  }

  std::optional<Action> eeprom() {
    if (!arity(2, 2, "eeprom present|absent")) return std::nullopt;
    if (w_[1] == "present") return EepromCmd{true};
    if (w_[1] == "absent") return EepromCmd{false};
    error = "unknown eeprom state \"" + std::string(w_[1]) + "\" (present or absent)";
    return std::nullopt;
  }

  std::optional<Action> send() {
    // The maximum is the word count itself, so only a missing argument can fail here.
    if (!arity(2, w_.size(), "send HEX...")) return std::nullopt;
    SendCmd s;
    for (size_t i = 1; i < w_.size(); ++i)
      if (!parse_hex_bytes(w_[i], s.bytes, error)) return std::nullopt;
    return s;
  }

  std::optional<Action> fault() {
    if (!arity(2, 2, "fault NAME")) return std::nullopt;
    // Only the characters are checked; whether a fault of this name exists is not decided by the
    // parser.
    for (char c : w_[1]) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
        error = "fault name \"" + std::string(w_[1]) + "\" may hold only a-z, 0-9 and '-'";
        return std::nullopt;
      }
    }
    return FaultCmd{std::string(w_[1])};
  }

  // wait-until main-screen | screen X Y W H SHOT | pixel X Y [not] RRGGBB |
  // cpld REG VALUE [MASK] | trace DEVICE TEXT..., then optionally `within T`.
  std::optional<Action> wait_until() {
    static const char* const kUsage =
        "wait-until main-screen | screen X Y W H SHOT | pixel X Y [not] RRGGBB | "
        "cpld REG VALUE [MASK] | trace DEVICE TEXT..., then [within T]";
    WaitUntilCmd u{};
    u.timeout = kDefaultWaitUntil;
    // `n` is the number of words that belong to the state once `within T` is taken off. The code
    // below must count with `n`, since w_.size() still includes those two words.
    size_t n = w_.size();
    // "wait-until main-screen within T" has four words and leaves n = 2. The test comes before the
    // state is known, so a trace text whose last word but one is "within" loses its last two words
    // to the timeout.
    if (n >= 3 && w_[n - 2] == "within") {
      auto t = positive_duration(w_[n - 1]);
      if (!t) return std::nullopt;
      u.timeout = *t;
      n -= 2;
    }
    // Also catches "wait-until within T", where n drops from 3 to 1 and no state is left.
    if (n < 2) {
      error = std::string("missing argument (") + kUsage + ")";
      return std::nullopt;
    }
    auto number = [this](size_t i, uint32_t max) -> std::optional<int> {
      auto v = parse_unsigned(w_[i], max, error);
      if (!v) return std::nullopt;
      return static_cast<int>(*v);
    };
    // Like arity, but counts `n` and takes one exact number, as each state has its own.
    auto count = [&](size_t want) {
      if (n == want) return true;
      error = n < want ? std::string("missing argument (") + kUsage + ")"
                       : "unexpected \"" + std::string(w_[want]) + "\" (" + kUsage + ")";
      return false;
    };
    const std::string_view what = w_[1];
    if (what == "main-screen") {
      u.kind = WaitUntilCmd::Kind::MainScreen;
      if (!count(2)) return std::nullopt;
      return u;
    }
    if (what == "screen") {
      u.kind = WaitUntilCmd::Kind::Screen;
      if (!count(7)) return std::nullopt;
      auto x = number(2, 399), y = number(3, 239);
      if (!x || !y) return std::nullopt;
      // The limits depend on the corner so that the region stays on the 400 x 240 screen: with x =
      // 390 the width may be 10 at most. They need *x and *y, hence the separate test before.
      auto w = number(4, static_cast<uint32_t>(400 - *x)),
           h = number(5, static_cast<uint32_t>(240 - *y));
      if (!w || !h) return std::nullopt;
      if (*w == 0 || *h == 0) {
        error = "the region must not be empty";
        return std::nullopt;
      }
      u.x = *x;
      u.y = *y;
      u.w = *w;
      u.h = *h;
      u.shot = std::string(w_[6]);
      return u;
    }
    if (what == "pixel") {
      u.kind = WaitUntilCmd::Kind::Pixel;
      // "not" must be looked for before counting, because it raises the expected number of words
      // from 5 to 6. `n > 4` keeps a word of the `within` part from being read as part of the
      // state.
      u.other_colour = n > 4 && w_[4] == "not";
      if (!count(u.other_colour ? 6 : 5)) return std::nullopt;
      auto x = number(2, 399), y = number(3, 239);
      if (!x || !y) return std::nullopt;
      const std::string_view c = w_[n - 1];
      std::vector<uint8_t> rgb;
      // The length is tested first: six digits make the three bytes that the conversion below
      // indexes. The message replaces whatever parse_hex_bytes left in `error`.
      if (c.size() != 6 || !parse_hex_bytes(c, rgb, error)) {
        error = "colour \"" + std::string(c) + "\" is not RRGGBB (six hex digits)";
        return std::nullopt;
      }
      u.x = *x;
      u.y = *y;
      // Drops the low bits to match the panel's 5-6-5 format: FF8000 gives 31, 32 and 0, which is
      // 0xFC00. Colours that differ only in the dropped bits, such as FF8307, become the same
      // value.
      u.rgb565 =
          static_cast<uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
      return u;
    }
    if (what == "cpld") {
      u.kind = WaitUntilCmd::Kind::Cpld;
      // Four or five words are right. With any other number count(5) fails and writes the message,
      // either for a missing or for a surplus word.
      if (n != 4 && !count(5)) return std::nullopt;
      auto reg = number(2, 15), value = number(3, 255);
      if (!reg || !value) return std::nullopt;
      u.reg = *reg;
      u.value = static_cast<uint8_t>(*value);
      if (n == 5) {
        auto mask = number(4, 255);
        if (!mask) return std::nullopt;
        u.mask = static_cast<uint8_t>(*mask);
      }
      return u;
    }
    if (what == "trace") {
      u.kind = WaitUntilCmd::Kind::Trace;
      // The text may have any number of words, so only a minimum is tested: device and at least
      // one word of text.
      if (n < 4) {
        error = std::string("missing argument (") + kUsage + ")";
        return std::nullopt;
      }
      u.device = std::string(w_[2]);
      if (std::find(board::kTraceDevices.begin(), board::kTraceDevices.end(), u.device) ==
          board::kTraceDevices.end()) {
        error =
            "unknown device \"" + u.device + "\" (beep, cpld, eeprom, i2c, keys, lcd, power, uart)";
        return std::nullopt;
      }
      // Words are joined with single spaces, so several blanks or a tab in the script become one
      // space in the text searched for.
      for (size_t i = 3; i < n; ++i) u.text += (i > 3 ? " " : "") + std::string(w_[i]);
      return u;
    }
    error =
        "unknown state \"" + std::string(what) + "\" (main-screen, screen, pixel, cpld or trace)";
    return std::nullopt;
  }

  std::vector<std::string_view> w_;
};

}  // namespace

std::string ScriptError::describe() const {
  return "script line " + std::to_string(line) + ": \"" + text + "\": " + message;
}

// The names match the words that `press` accepts. "?" is reached only by a value outside the enum.
const char* key_name(Key k) {
  switch (k) {
    case Key::Ok:
      return "ok";
    case Key::Up:
      return "up";
    case Key::Down:
      return "down";
    case Key::Left:
      return "left";
    case Key::Right:
      return "right";
  }
  return "?";
}

ParsedScript parse_script(std::string_view text) {
  ParsedScript out;
  int number = 0;
  size_t pos = 0;
  // `<=` lets an empty text and the empty piece after a final newline pass through once; the
  // breaks on `end == text.size()` then stop the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Blank and comment lines are counted too, so the number agrees with what an editor shows.
    ++number;
    // A '#' starts a comment wherever it stands, even inside a word. It is cut before trimming so
    // that the blanks in front of it go as well.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    LineParser p(split_words(line));
    auto action = p.parse();
    if (!action) {
      out.error = ScriptError{number, std::string(line), p.error};
      // A script with an error yields no commands at all, so its good first lines cannot be run by
      // mistake.
      out.commands.clear();
      return out;
    }
    out.commands.push_back(Command{number, std::string(line), std::move(*action)});
    if (end == text.size()) break;
  }
  return out;
}

}  // namespace sim
