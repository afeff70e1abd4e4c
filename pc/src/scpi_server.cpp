/*
 * Turns lines read from TCP clients into calls of ScpiInstrument::execute and sends back what
 * these return. run_serve opens the listener, connects the scope, then repeats one pass: poll,
 * accept, receive, serve, remove. A Client collects input in its in buffer, which next_line cuts
 * into lines, and holds answers in out, which flush empties as the socket takes them. A stop
 * signal arrives as a byte in the pipe StopSignals owns, so that object must exist before the loop
 * and outlive it. No socket here blocks, but a command being executed holds up all clients.
 */
#include "scpi_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <memory>

#include "errors.hpp"
#include "scpi_bridge.hpp"
#include "scpi_instrument.hpp"
#include "serial_port.hpp"

#ifndef ZELVIK3_PC_VERSION
#define ZELVIK3_PC_VERSION "0"
#endif

namespace zelvik3::pc {
namespace {

// A client may queue this much input before it is read no further (the
// socket then holds the rest back).
constexpr std::size_t kInputHeld = 64 * 1024;
constexpr int kSendBuffer = 256 * 1024;

// Write end of the stop pipe. A signal handler cannot be given an object, so it finds the pipe
// through this global; there can be only one StopSignals at a time.
int g_wake_fd = -1;

extern "C" void on_stop_signal(int) {
  const char b = 1;
  // Nothing to do if the pipe is full: one byte already wakes the loop.
  [[maybe_unused]] auto n = ::write(g_wake_fd, &b, 1);
}

// Sole owner of a descriptor; a negative number owns nothing. Copying is ruled out because two
// owners would close the same number twice, the second time perhaps hitting a descriptor opened
// since.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Restores the signals' dispositions at the end of the run.
class StopSignals {
 public:
  StopSignals() {
    int p[2];
    if (::pipe(p) != 0)
      throw PcError(ExitStatus::failure, std::string("pipe: ") + std::strerror(errno));
    read_ = p[0];
    write_ = p[1];
    // Non-blocking at both ends: the handler must not hang on a full pipe, and raised() must
    // return at once when no signal has come.
    for (int fd : p) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Set before the handlers are installed, since a signal may arrive right after sigaction.
    g_wake_fd = write_;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Restarts interrupted reads and writes elsewhere in the program. poll is not restarted even
    // so and returns EINTR, which run_serve accepts.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, &old_pipe_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    // Only once the old dispositions are back: until then a signal could still write to this pipe.
    g_wake_fd = -1;
    ::close(read_);
    ::close(write_);
  }
  int fd() const { return read_; }
  bool raised() {
    char b[16];
    // The read consumes the byte, so the result is latched: after one true, later calls stay true.
    if (!raised_) raised_ = ::read(read_, b, sizeof b) > 0;
    return raised_;
  }

 private:
  int read_ = -1, write_ = -1;
  bool raised_ = false;
  struct sigaction old_int_ {
  }, old_term_{}, old_pipe_{};
};

// The host without its brackets, and the port as checked decimal text, the form getaddrinfo takes.
struct Listen {
  std::string host, port;
};

// Splits at the colon before the port. "[::1]:5025" has its bracket at 4 and its colon at 5,
// giving "::1" and "5025". Throws a usage error for anything else than the two accepted forms.
Listen parse_listen(const std::string& text) {
  Listen l;
  std::size_t colon;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw PcError(ExitStatus::usage,
                    "--listen must be HOST:PORT or [IPV6]:PORT, not '" + text + "'");
    }
    l.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, such as "::1:5025", where the port
    // could not be told from the address.
    if (colon == std::string::npos || text.find(':') != colon) {
      throw PcError(ExitStatus::usage,
                    "--listen must be HOST:PORT or [IPV6]:PORT, not '" + text + "'");
    }
    l.host = text.substr(0, colon);
  }
  l.port = text.substr(colon + 1);
  // At most five digits, so std::stoi below cannot overflow: the largest value it sees is 99999,
  // which the range check then refuses.
  const bool digits = !l.port.empty() && l.port.size() <= 5 &&
                      l.port.find_first_not_of("0123456789") == std::string::npos;
  if (l.host.empty() || !digits || std::stoi(l.port) > 65535) {
    throw PcError(ExitStatus::usage,
                  "--listen must be HOST:PORT with a port from 0 to 65535, not '" + text + "'");
  }
  return l;
}

bool is_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

std::string address_text(const sockaddr_storage& a, socklen_t len) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return a.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                 : std::string(host) + ":" + port;
}

// Tries the resolved addresses in order and returns the first socket that binds and listens; the
// caller owns it. `shown` is read back from the socket, so that with port 0 it names the port the
// system picked.
int open_listener(const Listen& l, const Session& s, std::string& shown) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (const int r = ::getaddrinfo(l.host.c_str(), l.port.c_str(), &hints, &res); r != 0) {
    throw PcError(ExitStatus::usage,
                  "--listen: cannot resolve '" + l.host + "': " + gai_strerror(r));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> keep(res, ::freeaddrinfo);
  std::string why = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      shown = address_text(a, len);
      if (!is_loopback(a)) {
        s.err << "zelvik3-pc: warning: " << shown
              << " can be reached from beyond this computer, and the instrument has no "
                 "authentication: anyone who reaches it can drive the scope\n";
      }
      return fd;
    }
    // Saved before close, which may change errno. If all addresses fail, the last reason kept here
    // is reported.
    why = std::strerror(errno);
    ::close(fd);
  }
  throw PcError(ExitStatus::port, "cannot listen on " + l.host + ":" + l.port + ": " + why);
}

std::string serial_of(const std::string& port) {
  try {
    for (const PortInfo& p : list_ports()) {
      if (p.name == port && !p.serial.empty()) return p.serial;
    }
  } catch (const std::exception&) {
    // No list: the port's name serves.
  }
  return port;
}

// One connection. `sent` counts the bytes of `out` already handed to the kernel. `dead` means drop
// it at the end of the pass; `eof` means only that no more input comes, so lines already received
// are still answered.
struct Client {
  Fd fd;
  std::string name;
  ScpiClient scpi;
  std::string in, out;
  std::size_t sent = 0;
  bool discarding = false;  // inside a line past the bound
  bool eof = false, dead = false;
  explicit Client(int f, std::string n) : fd(f), name(std::move(n)) {}
  bool output_pending() const { return sent < out.size(); }
};

// Sends until the output is done or the socket is full; the rest waits for POLLOUT. `out` and
// `sent` are reset together, and only when everything has gone.
void flush(Client& c) {
  while (c.output_pending()) {
    const ssize_t n =
        ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      c.dead = true;  // gone mid-transfer: its answer goes nowhere
      return;
    }
  }
  c.out.clear();
  c.sent = 0;
}

void receive(Client& c) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<std::size_t>(n));
      // Checked after the append, so the bound can be passed by up to one buffer: 65535 bytes held
      // may become 81919.
      if (c.in.size() >= kInputHeld) return;
    } else if (n == 0) {
      c.eof = true;
      return;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      c.dead = true;
      return;
    }
  }
}

// The next whole line the client sent, if any; lines past the bound are
// dropped here with their error.
std::optional<std::string> next_line(Client& c, ScpiInstrument& inst) {
  for (;;) {
    const std::size_t nl = c.in.find('\n');
    if (c.discarding) {
      if (nl == std::string::npos) {
        // Still inside the overlong line. Its bytes are thrown away as they come, so it takes no
        // memory and raises no second error.
        c.in.clear();
        return std::nullopt;
      }
      c.in.erase(0, nl + 1);
      c.discarding = false;
      continue;
    }
    if (nl == std::string::npos) {
      // No newline yet, but the line is already too long. Reporting it now spares buffering the
      // rest.
      if (c.in.size() > kScpiMaxLine) {
        inst.push_error(c.scpi, scpi_error::input_overrun,
                        "a line longer than " + std::to_string(kScpiMaxLine) + " bytes");
        c.in.clear();
        c.discarding = true;
        return std::nullopt;
      }
      // The end of the connection ends its last line.
      if (c.eof && !c.in.empty()) {
        std::string line = std::move(c.in);
        c.in.clear();
        return line;
      }
      return std::nullopt;
    }
    // A line of exactly 1024 bytes passes; 1025 is dropped, and the search goes on with the line
    // after it.
    if (nl > kScpiMaxLine) {
      inst.push_error(c.scpi, scpi_error::input_overrun,
                      "a line longer than " + std::to_string(kScpiMaxLine) + " bytes");
      c.in.erase(0, nl + 1);
      continue;
    }
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    return line;
  }
}

}  // namespace

int run_serve(const Session& s, const ServeOptions& o) {
  const Listen where = parse_listen(o.listen);
  StopSignals signals;
  std::string shown;
  // Clients can connect from here on. They wait in the listen backlog until the loop below accepts
  // them, after the scope is ready.
  Fd listener(open_listener(where, s, shown));

  SerialPort port(s.port);
  ScopeLink link(port, s.timeout);
  connect_with_retry(s, link, o.connect_wait);
  LinkScope scope(s, link, o.capture_timeout);
  ScpiInstrument inst(scope, serial_of(s.port), std::string("zelvik3-pc ") + ZELVIK3_PC_VERSION);
  try {
    inst.start(s.state.load());
  } catch (...) {
    // The scope is already in PC mode, so it is taken out again. A failure of that is swallowed,
    // and the throw below then rethrows the first exception.
    try {
      link.leave_host_mode();
    } catch (const PcError&) {
      // The first failure is the one to report.
    }
    throw;
  }
  s.err << "listening on " << shown << "\n" << std::flush;

  std::list<Client> clients;
  std::vector<pollfd> fds;
  bool stopping = false;
  while (!stopping) {
    fds.clear();
    fds.push_back({signals.fd(), POLLIN, 0});
    fds.push_back({listener.get(), POLLIN, 0});
    bool work = false;
    for (Client& c : clients) {
      short ev = 0;
      if (!c.eof && c.in.size() < kInputHeld) ev |= POLLIN;
      if (c.output_pending()) ev |= POLLOUT;
      fds.push_back({c.fd.get(), ev, 0});
      // A complete line may be left over from an earlier pass, and poll knows nothing of it. With
      // such work it must only look, not wait.
      if (c.in.find('\n') != std::string::npos || (c.eof && !c.in.empty())) work = true;
    }
    if (::poll(fds.data(), fds.size(), work ? 0 : -1) < 0 && errno != EINTR) {
      throw PcError(ExitStatus::failure, std::string("poll: ") + std::strerror(errno));
    }
    if (signals.raised()) break;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&a), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (clients.size() >= kScpiMaxClients) {
          s.err << "zelvik3-pc: refused " << address_text(a, len) << ": " << kScpiMaxClients
                << " clients are connected\n";
          ::close(fd);
          continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Far more than the serial line brings in a second, and a bound on
        // what an answer that is never read may hold in the kernel.
        const int sndbuf = kSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        // Built in place: Client holds an Fd and can be neither copied nor moved, which std::list
        // never asks for here.
        clients.emplace_back(fd, address_text(a, len));
      }
    }
    std::size_t k = 2;
    for (Client& c : clients) {
      // Clients accepted in this pass are at the end of the list and have no pollfd yet, so they
      // count as having no events.
      const short re = fds.size() > k ? fds[k].revents : 0;
      ++k;
      if (re & (POLLIN | POLLHUP | POLLERR)) receive(c);
      if (re & POLLOUT) flush(c);
    }
    // One line of each client in turn, each served to its end.
    for (Client& c : clients) {
      if (c.dead) continue;
      if (auto line = next_line(c, inst)) {
        if (c.output_pending()) {
          // A new message before the last answer was read: that answer is dropped.
          c.out.clear();
          c.sent = 0;
          inst.push_error(c.scpi, scpi_error::query_interrupted);
        }
        c.out += inst.execute(c.scpi, *line);
        flush(c);
      }
      // The pass is still finished: the clients after this one get their line served before the
      // loop ends.
      if (signals.raised()) stopping = true;
    }
    // A client that closed its sending side stays until its last line is served and its answer
    // sent.
    clients.remove_if(
        [](const Client& c) { return c.dead || (c.eof && c.in.empty() && !c.output_pending()); });
  }
  clients.clear();
  link.leave_host_mode();
  // Empty settings replace the kept ones now that the scope is out of PC mode.
  save_state(s, ScopeSettings{});
  s.err << "zelvik3-pc: stopped; the scope left PC mode\n";
  return 0;
}

}  // namespace zelvik3::pc
