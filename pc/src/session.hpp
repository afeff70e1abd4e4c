// What every command shares: the port, the reply time-out, the state file
// and the output streams; and the settings commands that the state file
// follows.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "scope_link.hpp"
#include "state_file.hpp"

namespace zelvik3::pc {

struct Session {
  std::string port{};
  std::chrono::milliseconds timeout{1000};
  StateFile state{std::filesystem::path{}};
  std::ostream& out;
  std::ostream& err;
  bool err_is_tty = false;
};

void save_state(const Session& s, const ScopeSettings& settings);
void send_vdiv(const Session& s, ScopeLink& link, std::optional<int> a, std::optional<int> b);
void send_time_base(const Session& s, ScopeLink& link, int row);

// Requests PC mode until `wait` is over (the scope answers only once its
// start-up is done); forgets the kept settings when it switched the mode.
ScopeLink::Entered connect_with_retry(const Session& s, ScopeLink& link,
                                      std::chrono::milliseconds wait);

// --port auto: the one listed port whose device answers the PC mode request;
// `switched` tells whether that request switched the mode.
std::string find_scope_port(const Session& s, bool& switched);

}  // namespace zelvik3::pc
