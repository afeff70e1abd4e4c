/*
 * Ties exchanges with the scope to the settings remembered on this side. A setting is sent first
 * and stored only after the scope has echoed it, so a failed command leaves the stored state
 * alone. The other two functions make first contact, one by repeating the PC mode request on a
 * known port, the other by trying each listed port.
 */
#include "session.hpp"

#include "errors.hpp"
#include "serial_port.hpp"

namespace zelvik3::pc {

// A failed save is only a warning, since the scope has already taken the settings.
void save_state(const Session& s, const ScopeSettings& settings) {
  try {
    s.state.save(settings);
  } catch (const std::exception& e) {
    s.err << "zelvik3-pc: warning: the settings were sent but not remembered: " << e.what() << "\n";
  }
}

// A channel without a value is sent as kVdivKeep and its stored row stays. With a = 3 and no b,
// the bytes are 3 and kVdivKeep, and only vdiv[0] changes.
void send_vdiv(const Session& s, ScopeLink& link, std::optional<int> a, std::optional<int> b) {
  const std::uint8_t d[2] = {static_cast<std::uint8_t>(a ? *a : protocol::kVdivKeep),
                             static_cast<std::uint8_t>(b ? *b : protocol::kVdivKeep)};
  link.command(protocol::Command::vdiv, d);
  ScopeSettings st = s.state.load();
  if (a) st.vdiv[0] = a;
  if (b) st.vdiv[1] = b;
  save_state(s, st);
}

void send_time_base(const Session& s, ScopeLink& link, int row) {
  const std::uint8_t d[1] = {static_cast<std::uint8_t>(row)};
  link.command(protocol::Command::time_base, d);
  // Loaded afresh so that the other stored settings survive the save.
  ScopeSettings st = s.state.load();
  st.time_base = row;
  save_state(s, st);
}

// The wait is checked only after a time-out, so there is at least one request, even with a wait of
// 0, and the last one may run past the deadline.
ScopeLink::Entered connect_with_retry(const Session& s, ScopeLink& link,
                                      std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  int tries = 0;
  for (;;) {
    ++tries;
    try {
      auto entered = link.enter_host_mode();
      // After a request without an answer in time, "already" means that
      // request switched the mode and its answer came late.
      if (tries > 1) entered = ScopeLink::Entered::now;
      // Whatever the scope had is unknown to this program.
      if (entered == ScopeLink::Entered::now) save_state(s, ScopeSettings{});
      return entered;
    } catch (const PcError& e) {
      // Other failures, such as a bad reply or a port error, are passed on without another try.
      if (e.status() != ExitStatus::timeout) throw;
      if (Clock::now() >= deadline) {
        const auto secs = std::chrono::duration<double>(wait).count();
        char b[96];
        std::snprintf(b, sizeof b, "; %d request%s in %.1f s on ", tries, tries == 1 ? "" : "s",
                      secs);
        throw PcError(ExitStatus::timeout,
                      "no answer from the scope (is it switched on and in its main screen?)" +
                          std::string(b) + s.port);
      }
    }
  }
}

// Each port is closed again before the next is tried, so the caller has to open the returned one
// itself. `switched` becomes true if a probe put a scope into PC mode, and it is left there.
std::string find_scope_port(const Session& s, bool& switched) {
  std::vector<std::string> answering, tried;
  switched = false;
  for (const PortInfo& p : list_ports()) {
    tried.push_back(p.name);
    try {
      SerialPort port(p.name);
      // Silent ports should not hold up the search: a time-out of 2000 ms is cut to 500 ms, one of
      // 200 ms is kept.
      ScopeLink link(port, std::min(s.timeout, std::chrono::milliseconds(500)));
      if (link.enter_host_mode() == ScopeLink::Entered::now) switched = true;
      answering.push_back(p.name);
    } catch (const PcError&) {
      // Not a scope, or in use: not this one.
    }
  }
  auto list = [](const std::vector<std::string>& v) {
    std::string t;
    for (const auto& n : v) t += (t.empty() ? "" : ", ") + n;
    return t.empty() ? std::string("none") : t;
  };
  if (answering.size() == 1) {
    s.err << "zelvik3-pc: the scope answers on " << answering[0] << "\n";
    return answering[0];
  }
  if (answering.empty()) {
    throw PcError(ExitStatus::port,
                  "--port auto: no port answers the PC mode request (ports tried: " + list(tried) +
                      "; the simulator's pseudo-terminal is not listed: give its path)");
  }
  throw PcError(ExitStatus::port, "--port auto: several ports answer (" + list(answering) +
                                      "); choose one with --port");
}

}  // namespace zelvik3::pc
