/*
 * Script commands become clock events one stretch at a time, because the moment a wait-until ends
 * is not known beforehand. check() tests a list without changing anything; schedule() takes the
 * list over and lays out the events up to the first wait-until. That wait polls through
 * poll_wait() and reached(), then hands control back to schedule_from() for the next stretch,
 * while the other commands go through run(). commands_ must stay unchanged while events are
 * pending, since they hold pointers and references into it.
 */
#include "timeline.h"

#include <cstdio>
#include <set>

#include "run_control.h"
#include "screenshot.h"

namespace sim {

namespace {

// The second pass begins once the first has drawn the traces.
constexpr uint64_t kMainScreenPasses = 2;

// A wait-until counts as 0 here: check() adds its time-out itself, and schedule_from() stops
// before asking.
board::Time duration_of(const Action& a) {
  if (auto* w = std::get_if<WaitCmd>(&a)) return w->duration;
  if (auto* p = std::get_if<PressCmd>(&a)) return p->duration;
  if (auto* p = std::get_if<PowerCmd>(&a)) return p->duration;
  return 0;
}

}  // namespace

std::optional<ScriptError> Timeline::check(const std::vector<Command>& commands) const {
  std::set<std::string> shots;
  board::Time latest = 0;  // the end of the line at the latest (wait-until at its time-out)
  for (const Command& c : commands) {
    const auto* until = std::get_if<WaitUntilCmd>(&c.action);
    // The sum is tested after each line, so the error names the line that crosses the limit.
    latest += until != nullptr ? until->timeout : duration_of(c.action);
    if (latest > kMaxScriptTime)
      return ScriptError{c.line, c.text,
                         "the script's timeline passes " +
                             std::to_string(kMaxScriptTime / board::kUnitsPerSecond) +
                             " s here, the most a script may span"};
    if (std::string why = hooks_.missing(c.action); !why.empty())
      return ScriptError{c.line, c.text, why};
    // Names are gathered in script order, so a shot taken further down does not satisfy a
    // wait-until above it.
    if (const auto* s = std::get_if<ShotCmd>(&c.action)) shots.insert(s->name);
    const auto* u = std::get_if<WaitUntilCmd>(&c.action);
    if (u != nullptr && u->kind == WaitUntilCmd::Kind::Screen && shots.count(u->shot) == 0)
      return ScriptError{c.line, c.text, "no shot \"" + u->shot + "\" is taken before this line"};
  }
  return std::nullopt;
}

void Timeline::schedule(std::vector<Command> commands, bool end_at_script_end) {
  commands_ = std::move(commands);
  end_at_script_end_ = end_at_script_end;
  // An empty slot marks a shot that some wait-until compares with. run() keeps a copy of the
  // picture for these names alone, and reached() relies on the slot being there.
  for (const Command& c : commands_)
    if (const auto* u = std::get_if<WaitUntilCmd>(&c.action);
        u != nullptr && u->kind == WaitUntilCmd::Kind::Screen)
      shots_.try_emplace(u->shot);
  board::Clock& clock = board_.clock();
  // Scheduled ahead of the script, so the power key is already down when the commands at time 0
  // run.
  clock.schedule_at(0, [this] { hooks_.hold_power_key(true); });
  clock.schedule_at(kPowerOnHold, [this] { hooks_.hold_power_key(false); });
  schedule_from(0, 0);
}

// With wait 20ms, press 100ms and a shot from t = 0, the events fall at 0, 20 ms and 120 ms.
void Timeline::schedule_from(size_t first, board::Time t) {
  board::Clock& clock = board_.clock();
  for (size_t i = first; i < commands_.size(); ++i) {
    const Command& c = commands_[i];
    if (const auto* u = std::get_if<WaitUntilCmd>(&c.action)) {
      clock.schedule_at(t, [this, i, u] {
        if (u->kind == WaitUntilCmd::Kind::Trace) {
          // Cleared and watched when the wait begins, not when it is scheduled, so trace lines
          // from before the wait do not end it.
          trace_seen_ = false;
          board_.trace().watch([this, u](std::string_view device, std::string_view event) {
            if (device == u->device && event.find(u->text) != std::string_view::npos)
              trace_seen_ = true;
          });
        }
        poll_wait(i, board_.clock().now() + u->timeout);
      });
      // The start of the next command depends on when this wait ends, so poll_wait() schedules the
      // rest.
      return;
    }
    // Events at one time run in the order they were scheduled.
    clock.schedule_at(t, [this, &c] { run(c); });
    // Nothing after a quit is scheduled, not even the end-of-script event.
    if (std::holds_alternative<QuitCmd>(c.action)) return;
    t += duration_of(c.action);
  }
  // at_end_ is copied into its event here, so on_script_end() has to be called before the last
  // stretch is scheduled.
  if (end_at_script_end_)
    clock.schedule_at(t, [this] { board_.end_run(kExitOk, "the script ended"); });
  else if (at_end_)
    clock.schedule_at(t, at_end_);
}

// The state is tested before the deadline, so one that holds exactly at the deadline still counts
// as reached.
void Timeline::poll_wait(size_t index, board::Time deadline) {
  const Command& c = commands_[index];
  const auto& u = std::get<WaitUntilCmd>(c.action);
  board::Clock& clock = board_.clock();
  const bool done = reached(u, nullptr);
  if (done || clock.now() >= deadline) board_.trace().watch(nullptr);
  if (done) {
    // Later commands are timed from the poll that noticed the state, which can be up to 1 ms after
    // it came.
    schedule_from(index + 1, clock.now());
    return;
  }
  if (clock.now() >= deadline) {
    std::string now;
    // Asked a second time just for the message text, which the ordinary polls do without.
    reached(u, &now);
    char within[32];
    std::snprintf(within, sizeof within, "%g s",
                  static_cast<double>(u.timeout) / board::kUnitsPerSecond);
    board_.end_run(
        kExitFault,
        ScriptError{c.line, c.text, "not reached within " + std::string(within) + " (" + now + ")"}
            .describe());
    return;
  }
  // The last step is cut short to land on the deadline: a time-out of 2.5 ms polls at 0, 1, 2 and
  // 2.5 ms. The subtraction cannot wrap, as now is below the deadline here.
  clock.schedule_in(std::min<board::Time>(board::kUnitsPerMs, deadline - clock.now()),
                    [this, index, deadline] { poll_wait(index, deadline); });
}

bool Timeline::reached(const WaitUntilCmd& u, std::string* now) const {
  char buf[96] = "";
  bool done = false;
  switch (u.kind) {
    case WaitUntilCmd::Kind::MainScreen: {
      // Without a pass counter the count stays 0 and the wait runs into its time-out.
      const uint64_t passes = loop_passes_ ? loop_passes_() : 0;
      done = passes >= kMainScreenPasses;
      if (now)
        std::snprintf(buf, sizeof buf, "%s",
                      passes == 0 ? "the main loop has not begun"
                                  : "the main loop's first pass has not ended");
      break;
    }
    case WaitUntilCmd::Kind::Cpld: {
      const uint8_t v = hooks_.cpld_register(u.reg);
      // With mask 0x0f and value 0x05 a register reading 0xa5 matches. A value with bits outside
      // the mask can never match.
      done = (v & u.mask) == u.value;
      if (now) std::snprintf(buf, sizeof buf, "register %d reads 0x%02x", u.reg, v);
      break;
    }
    case WaitUntilCmd::Kind::Pixel: {
      const uint16_t p = hooks_.framebuffer().at(u.x, u.y);
      // other_colour turns the test round: the wait then ends once the pixel is anything but
      // rgb565.
      done = (p == u.rgb565) != u.other_colour;
      // The 5, 6 and 5 bit channels are shifted up to 8 bits with zeros below, so white shows as
      // f8fcf8.
      if (now)
        std::snprintf(buf, sizeof buf, "the pixel is %02x%02x%02x", (p >> 11) << 3,
                      ((p >> 5) & 0x3F) << 2, (p & 0x1F) << 3);
      break;
    }
    case WaitUntilCmd::Kind::Trace:
      // Built as a string, since the device and text could outgrow buf; the return skips the copy
      // from buf below.
      if (now) *now = "no " + u.device + " line held \"" + u.text + "\"";
      return trace_seen_;
    case WaitUntilCmd::Kind::Screen: {
      const board::Framebuffer& fb = hooks_.framebuffer();
      const board::Framebuffer& ref = shots_.at(u.shot);
      // Counted to the end without stopping at the first difference, because the message gives the
      // number. An empty region differs nowhere and is reached at once.
      int differ = 0;
      for (int y = u.y; y < u.y + u.h; ++y)
        for (int x = u.x; x < u.x + u.w; ++x) differ += fb.at(x, y) != ref.at(x, y);
      done = differ == 0;
      if (now)
        std::snprintf(buf, sizeof buf, "%d pixels of the region differ from shot %s", differ,
                      u.shot.c_str());
      break;
    }
  }
  if (now) *now = buf;
  return done;
}

void Timeline::run(const Command& c) {
  board::Clock& clock = board_.clock();
  struct Visitor {
    Timeline& tl;
    const Command& c;
    board::Clock& clock;
    void operator()(const WaitCmd&) const {}
    void operator()(const PressCmd& p) const {
      tl.hooks_.hold_key(p.key, true);
      // The release event takes a copy of the key and a reference to the hooks, and nothing from
      // the command.
      const Key k = p.key;
      clock.schedule_in(p.duration, [&h = tl.hooks_, k] { h.hold_key(k, false); });
    }
    void operator()(const PowerCmd& p) const {
      tl.hooks_.hold_power_key(true);
      clock.schedule_in(p.duration, [&h = tl.hooks_] { h.hold_power_key(false); });
    }
    void operator()(const WaitUntilCmd&) const {}
    void operator()(const ShotCmd& s) const {
      // Refreshed on each shot of that name, so a wait-until screen compares with the latest one.
      if (auto kept = tl.shots_.find(s.name); kept != tl.shots_.end())
        kept->second = tl.hooks_.framebuffer();
      if (std::string err = take_shot(tl.hooks_, tl.shots_dir_, s.name); !err.empty())
        tl.board_.end_run(kExitUsage, ScriptError{c.line, c.text, err}.describe());
    }
    void operator()(const SignalCmd& s) const { tl.hooks_.apply_signal(s); }
    void operator()(const DigitalCounterCmd& d) const { tl.hooks_.apply_digital_counter(d); }
    void operator()(const DigitalConstCmd& d) const { tl.hooks_.apply_digital_const(d); }
    void operator()(const BatteryCmd& b) const { tl.hooks_.apply_battery(b); }
    void operator()(const EepromCmd& e) const { tl.hooks_.apply_eeprom(e); }
    void operator()(const SendCmd& s) const { tl.hooks_.receive_serial(s.bytes); }
    void operator()(const FaultCmd& f) const { tl.hooks_.apply_fault(f); }
    void operator()(const QuitCmd&) const {
      tl.board_.end_run(kExitOk, "quit at script line " + std::to_string(c.line));
    }
  };
  std::visit(Visitor{*this, c, clock}, c.action);
}

}  // namespace sim
