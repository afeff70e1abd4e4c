/*
 * Level changes from the board are collected in a heap and written as a Value Change Dump in time
 * order. open() chooses the signals, attaches observers to pins, keys, I2C and USART, and then
 * writes the header, so signals have to be added before that point. The observers feed set() and
 * set_at(), which buffer changes that may lie before or after the current time. flush() takes them
 * out oldest first and drops those that change nothing; close() empties the buffer and settles
 * whether writing succeeded.
 */
#include "vcd_writer.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <functional>

#include "board/keys.h"

namespace sim {

namespace {

// A line read straight from a GPIO pin; the group lets one name select several lines.
struct PinSignal {
  const char* name;
  const char* group;
  char port;
  int pin;
};

// Where the lines are on the board (the models' pin assignments).
const PinSignal kPins[] = {
    {"lcd_cs", "lcd", 'C', 0},      {"lcd_rs", "lcd", 'C', 1},         {"lcd_wr", "lcd", 'C', 2},
    {"lcd_rd", "lcd", 'C', 12},     {"lcd_d0", "lcd", 'A', 0},         {"lcd_d1", "lcd", 'A', 1},
    {"lcd_d2", "lcd", 'A', 2},      {"lcd_d3", "lcd", 'A', 3},         {"lcd_d4", "lcd", 'A', 4},
    {"lcd_d5", "lcd", 'A', 5},      {"lcd_d6", "lcd", 'A', 6},         {"lcd_d7", "lcd", 'A', 7},
    {"cpld_rs", "cpld", 'C', 6},    {"cpld_rd", "cpld", 'C', 7},       {"cpld_wr", "cpld", 'B', 1},
    {"cpld_done", "cpld", 'C', 5},  {"cpld_d0", "cpld", 'B', 8},       {"cpld_d1", "cpld", 'B', 9},
    {"cpld_d2", "cpld", 'B', 10},   {"cpld_d3", "cpld", 'B', 11},      {"cpld_d4", "cpld", 'B', 12},
    {"cpld_d5", "cpld", 'B', 13},   {"cpld_d6", "cpld", 'B', 14},      {"cpld_d7", "cpld", 'B', 15},
    {"key_power", "keys", 'C', 14}, {"power_latch", "power", 'C', 15}, {"beep", "beep", 'C', 13},
};

// The key lines as the CPLD reads them (keys.h): low while held.
struct KeySignal {
  // A key's bit in the code passed to the on_keys callback: code 0x0f means key_ok is low, thus
  // held, and the other four are up.
  const char* name;
  int bit;
};
const KeySignal kKeys[] = {
    {"key_ok", 4}, {"key_up", 3}, {"key_down", 2}, {"key_right", 1}, {"key_left", 0}};

// Name and group of the lines drawn from the I2C and USART models, which have no pin entry to
// watch.
const char* const kOthers[][2] = {
    {"i2c_scl", "i2c"}, {"i2c_sda", "i2c"}, {"uart_tx", "uart"}, {"uart_rx", "uart"}};

// Units of 1/1.8 ns to whole ns.
uint64_t to_ns(board::Time t) { return (t * 5 + 4) / 9; }

// Printable codes without '$', which some readers take for a keyword.
std::string id_for(size_t n) {
  static constexpr char kCodes[] =
      "!\"#%&'()*+,-./"
      "0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  // Leaves out the terminating zero, which must not end up in an identifier.
  constexpr size_t kCount = sizeof kCodes - 1;
  std::string id;
  // Base 93 with the lowest digit first: 0 gives "!", 92 gives "~" and 93 gives "!" followed by a
  // double quote. The test at the end gives 0 its one character.
  do {
    id.push_back(kCodes[n % kCount]);
    n /= kCount;
  } while (n != 0);
  return id;
}

}  // namespace

std::string VcdWriter::known_names() {
  // Written by hand, so it has to be kept in step with the three tables above.
  return "groups lcd, cpld, i2c, uart, keys, power, beep; signals lcd_cs, lcd_rs, lcd_wr, lcd_rd, "
         "lcd_d0-lcd_d7, cpld_rs, cpld_rd, cpld_wr, cpld_done, cpld_d0-cpld_d7, i2c_scl, i2c_sda, "
         "uart_tx, uart_rx, key_ok, key_up, key_down, key_left, key_right, key_power, "
         "power_latch, beep";
}

VcdWriter::~VcdWriter() { close(); }

std::string VcdWriter::open(const std::string& path, const std::string& signals) {
  // Which names are wanted, checked before anything is written.
  std::vector<std::string> all_names, groups;
  for (const PinSignal& p : kPins) {
    all_names.push_back(p.name);
    groups.push_back(p.group);
  }
  // No group is added for these: "keys" is already known through key_power in kPins.
  for (const KeySignal& k : kKeys) all_names.push_back(k.name);
  for (const auto& o : kOthers) {
    all_names.push_back(o[0]);
    groups.push_back(o[1]);
  }
  if (!signals.empty()) {
    // The bound includes the end of the string, so a trailing comma yields an empty name, which is
    // refused: "lcd," gives "lcd" and then "". Without a further comma, at moves past the end and
    // the loop stops.
    for (size_t at = 0; at <= signals.size();) {
      const size_t comma = std::min(signals.find(',', at), signals.size());
      const std::string n = signals.substr(at, comma - at);
      if (std::find(all_names.begin(), all_names.end(), n) == all_names.end() &&
          std::find(groups.begin(), groups.end(), n) == groups.end())
        return "--vcd-signals: unknown signal \"" + n + "\" (" + known_names() + ")";
      wanted_.push_back(n);
      at = comma + 1;
    }
  }
  out_ = std::fopen(path.c_str(), "w");
  if (!out_) return "--vcd: cannot write " + path + ": " + std::strerror(errno);
  path_ = path;

  auto wanted = [this](const std::string& name, const std::string& group) {
    return wanted_.empty() || std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end() ||
           std::find(wanted_.begin(), wanted_.end(), group) != wanted_.end();
  };
  for (const PinSignal& p : kPins)
    if (wanted(p.name, p.group)) watch_pin(p.port, p.pin, p.name);
  std::vector<std::pair<int, int>> keys;  // signal, bit
  // Keys start high, that is, not held.
  for (const KeySignal& k : kKeys)
    if (wanted(k.name, "keys")) keys.emplace_back(add_signal(k.name, true), k.bit);
  if (!keys.empty()) {
    // The list is captured by value because it is local to open(), while the callback runs later.
    hooks_.on_keys([this, keys](uint8_t code) {
      for (const auto& [signal, bit] : keys) set(signal, (code >> bit) & 1u);
    });
  }
  if (wanted("i2c_scl", "i2c")) scl_ = add_signal("i2c_scl", true);
  if (wanted("i2c_sda", "i2c")) sda_ = add_signal("i2c_sda", true);
  // One wanted line is enough to attach the observer; the index of an unwanted line stays -1 and
  // its changes are skipped.
  if (scl_ >= 0 || sda_ >= 0) wire_i2c();
  if (wanted("uart_tx", "uart")) tx_ = add_signal("uart_tx", true);
  if (wanted("uart_rx", "uart")) rx_ = add_signal("uart_rx", true);
  if (tx_ >= 0 || rx_ >= 0) wire_uart();

  std::fprintf(out_,
               "$version zelvik3-sim $end\n"
               "$comment virtual time of the board $end\n"
               "$timescale 1ns $end\n"
               "$scope module zelvik3 $end\n");
  for (const Signal& s : signals_)
    std::fprintf(out_, "$var wire 1 %s %s $end\n", s.id.c_str(), s.name.c_str());
  std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n#%llu\n$dumpvars\n",
               static_cast<unsigned long long>(to_ns(board_.clock().now())));
  for (const Signal& s : signals_) std::fprintf(out_, "%d%s\n", s.value ? 1 : 0, s.id.c_str());
  std::fputs("$end\n", out_);
  // The header has just written this time, so changes within the same nanosecond need no new time
  // line.
  last_written_ = to_ns(board_.clock().now());
  // A starting width; set_at() widens it when a change arrives later than this allows for.
  horizon_ = 2 * board::kUnitsPerMs;
  return {};
}

int VcdWriter::add_signal(const std::string& name, bool initial) {
  // The identifier comes from the count before the signal is added, so it matches the index
  // returned below.
  signals_.push_back({name, id_for(signals_.size()), initial});
  return static_cast<int>(signals_.size()) - 1;
}

void VcdWriter::watch_pin(char port, int pin, const std::string& name) {
  board::GpioPort& g = board_.gpio(port);
  // The callback keeps the index and not a reference, since signals_ may move as more signals are
  // added.
  const int s = add_signal(name, g.level(pin));
  g.on_change(pin, [this, s](bool level) { set(s, level); });
}

// Conditions and bytes as the lines carry them, SCL period T: SDA moves
// T/8 after SCL falls, SCL is high for the second half of each bit.
void VcdWriter::wire_i2c() {
  using Kind = board::I2c::LineEvent::Kind;
  board_.i2c1().set_line_observer([this](const board::I2c::LineEvent& e) {
    const board::Time b = e.begin, t = e.bit;
    auto scl = [&](board::Time at, bool v) {
      if (scl_ >= 0) set_at(at, scl_, v);
    };
    auto sda = [&](board::Time at, bool v) {
      if (sda_ >= 0) set_at(at, sda_, v);
    };
    switch (e.kind) {
      case Kind::Start:
        // SDA falling while SCL is high marks a start; SCL then goes low, ready for the first bit.
        sda(b, false);
        scl(b + t / 2, false);
        break;
      case Kind::Restart:
        // SDA is released while SCL is still low, so that it can fall again with SCL high and form
        // a second start.
        sda(b + t / 8, true);
        scl(b + t / 4, true);
        sda(b + t / 2, false);
        scl(b + t, false);
        break;
      case Kind::Stop:
        // SDA is pulled low first, so that its rise under a high SCL forms the stop.
        sda(b + t / 8, false);
        scl(b + t / 4, true);
        sda(b + t / 2, true);
        break;
      case Kind::Byte:
        // Eight data bits, highest first, then the acknowledge, which is low when given: 0xA0
        // acknowledged draws 1 0 1 0 0 0 0 0 0. SDA moves while SCL is low, so no bit looks like a
        // start or stop.
        for (int i = 0; i < 9; ++i) {
          const bool bit = i < 8 ? (e.byte >> (7 - i)) & 1u : !e.ack;
          const board::Time at = b + static_cast<board::Time>(i) * t;
          sda(at + t / 8, bit);
          scl(at + t / 2, true);
          scl(at + t, false);
        }
        break;
    }
  });
}

void VcdWriter::wire_uart() {
  board_.usart1().set_frame_observer([this](bool tx, board::Time begin, double bit, uint8_t byte) {
    const int s = tx ? tx_ : rx_;
    if (s < 0) return;
    // Each edge is rounded from the start of the frame, so rounding errors do not add up: with a
    // bit of 1953.125 units edge 8 lies at 15625, where eight rounded bits would give 15624.
    auto at = [&](int n) { return begin + static_cast<board::Time>(n * bit + 0.5); };
    set_at(begin, s, false);
    // Data goes lowest bit first in bit times 1 to 8, between the low start bit and the high stop
    // bit.
    for (int i = 0; i < 8; ++i) set_at(at(1 + i), s, (byte >> i) & 1u);
    set_at(at(9), s, true);
  });
}

void VcdWriter::set_at(board::Time at, int signal, bool value) {
  // The observers stay attached after close(), and their changes are dropped here.
  if (!out_) return;
  const board::Time now = board_.clock().now();
  // A change from the past widens the window the buffer keeps open.
  if (at < now && 2 * (now - at) > horizon_) horizon_ = 2 * (now - at);
  // seq_ keeps changes with the same time in the order they arrived, which the heap alone would
  // not.
  heap_.push_back({at, seq_++, static_cast<uint16_t>(signal), value});
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  // Changes younger than the horizon are held back, because an earlier one may still come in. The
  // comparison keeps the unsigned subtraction from wrapping early in the run.
  if (heap_.size() >= 65536) flush(now > horizon_ ? now - horizon_ : 0);
}

void VcdWriter::flush(board::Time upto) {
  while (!heap_.empty() && heap_.front().at <= upto) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    const Change c = heap_.back();
    heap_.pop_back();
    Signal& s = signals_[c.signal];
    // Observers report levels whether or not they differ, so a run of equal data bits ends up as
    // one line.
    if (s.value == c.value) continue;
    s.value = c.value;
    // Later than the window allowed: it goes at the last time written.
    const uint64_t ns = std::max(to_ns(c.at), last_written_);
    // Changes that round to the same nanosecond share a time line: units 1 and 2 both become 1 ns.
    if (ns != last_written_) {
      std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(ns));
      last_written_ = ns;
    }
    std::fprintf(out_, "%d%s\n", c.value ? 1 : 0, s.id.c_str());
  }
}

bool VcdWriter::close() {
  // A repeated call, such as the destructor's, returns the first outcome.
  if (!out_) return !failed_;
  // The highest time empties the heap, including edges of a frame that lie ahead of the clock.
  flush(~board::Time{0});
  // The end of the run, so that a viewer shows the last levels' length.
  const uint64_t end = std::max(to_ns(board_.clock().now()), last_written_);
  if (end != last_written_) std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(end));
  // Cleared so that an old error code is not taken for a failure of this flush.
  errno = 0;
  // ferror also reports a write that failed earlier in the run, as the results of the fprintf
  // calls are not looked at.
  const bool ok = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  const int flush_errno = errno;
  const bool closed = std::fclose(out_) == 0;
  const int close_errno = errno;
  out_ = nullptr;
  failed_ = !(ok && closed);
  // The flush error comes first, then that of closing; EIO stands in when a failure left no code.
  if (failed_) error_ = std::strerror(flush_errno != 0 ? flush_errno : close_errno != 0 ? close_errno : EIO);
  return !failed_;
}

}  // namespace sim
