// `zelvik3-pc serve`: the scope as a SCPI instrument on a raw TCP socket.
// One thread, poll(): every client's commands are served one at a time, in
// the order they came, each to its end before the next.
#pragma once

#include <chrono>
#include <string>

#include "session.hpp"

namespace zelvik3::pc {

struct ServeOptions {
  std::string listen = "127.0.0.1:5025";  // HOST:PORT, [V6HOST]:PORT; port 0 picks a free one
  std::chrono::milliseconds capture_timeout{5000};
  std::chrono::milliseconds connect_wait{10000};
};

// Connections beyond this are closed at once.
inline constexpr std::size_t kScpiMaxClients = 16;

// Runs until SIGINT or SIGTERM; leaves the scope out of PC mode.
int run_serve(const Session& s, const ServeOptions& o);

}  // namespace zelvik3::pc
