#include "timeline.h"

#include "run_control.h"
#include "screenshot.h"

namespace sim {

namespace {

board::Time duration_of(const Action& a) {
  if (auto* w = std::get_if<WaitCmd>(&a)) return w->duration;
  if (auto* p = std::get_if<PressCmd>(&a)) return p->duration;
  if (auto* p = std::get_if<PowerCmd>(&a)) return p->duration;
  return 0;
}

}  // namespace

std::optional<ScriptError> Timeline::check(const std::vector<Command>& commands) const {
  for (const Command& c : commands) {
    if (std::string why = hooks_.missing(c.action); !why.empty())
      return ScriptError{c.line, c.text, why};
  }
  return std::nullopt;
}

void Timeline::schedule(std::vector<Command> commands, bool end_at_script_end) {
  commands_ = std::move(commands);
  board::Clock& clock = board_.clock();
  clock.schedule_at(0, [this] { hooks_.hold_power_key(true); });
  clock.schedule_at(kPowerOnHold, [this] { hooks_.hold_power_key(false); });
  board::Time t = 0;
  for (const Command& c : commands_) {
    // Events at one time run in the order they were scheduled.
    clock.schedule_at(t, [this, &c] { run(c); });
    if (std::holds_alternative<QuitCmd>(c.action)) return;
    t += duration_of(c.action);
  }
  if (end_at_script_end)
    clock.schedule_at(t, [this] { board_.end_run(kExitOk, "the script ended"); });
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
      const Key k = p.key;
      clock.schedule_in(p.duration, [&h = tl.hooks_, k] { h.hold_key(k, false); });
    }
    void operator()(const PowerCmd& p) const {
      tl.hooks_.hold_power_key(true);
      clock.schedule_in(p.duration, [&h = tl.hooks_] { h.hold_power_key(false); });
    }
    void operator()(const ShotCmd& s) const {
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
