/*
 * Links one debugger on a loopback TCP socket to GdbProtocol, on behalf of the runner it is
 * attached to. While the core runs, poll() takes new clients and watches for Ctrl-C; once it
 * stands, halted() keeps control and serves packets until one resumes the core or the client goes.
 * Received bytes gather in in_, next_packet() cuts and acknowledges packets, and handle() sends
 * the protocol's answers. waiting_stop_ ties the two phases together: it is set when gdb resumes
 * the core and tells the next halted() to send a stop reply.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

constexpr size_t kMaxPacket = GdbProtocol::kMaxPacket;
// The longest a socket wait lasts before the waiting loop turns to keep_alive() again.
constexpr int kIdleMs = 20;

}  // namespace

std::unique_ptr<GdbServer> GdbServer::listen(ImageRunner& runner, uint16_t port,
                                             std::string& error) {
  // Each early return destroys `s`, whose destructor closes the socket. The runner is attached
  // last, so it is not left with a pointer to a server that failed to start.
  std::unique_ptr<GdbServer> s(new GdbServer(runner));
  s->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s->listen_fd_ < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  ::setsockopt(s->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved first, because building the strings may change it.
    const int e = errno;
    error = e == EADDRINUSE
                ? "port " + std::to_string(port) + " on 127.0.0.1 is in use"
                : "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e);
    return nullptr;
  }
  if (::listen(s->listen_fd_, 1) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    return nullptr;
  }
  // With port 0 the system picks a free port, so the real number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(s->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  runner.attach(s.get(), false);
  return s;
}

GdbServer::~GdbServer() {
  if (client_ >= 0) ::close(client_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// False covers a time-out, an interrupted poll and a failed accept alike; callers simply try again
// later.
bool GdbServer::accept_client(int timeout_ms) {
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_ = fd;
  // Nothing of an earlier session may carry over: an old last_sent_ would be sent again if the new
  // client opened with '-'.
  in_.clear();
  last_sent_.clear();
  waiting_stop_ = false;
  std::fprintf(stderr, "gdb: debugger attached from 127.0.0.1:%u\n", ntohs(peer.sin_port));
  std::fflush(stderr);
  return true;
}

// Waiting connections are accepted only to be closed; left in the listen queue, a second debugger
// would hang without an answer.
void GdbServer::refuse_others() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Logged before the close: whoever sees the connection end finds the reason written.
    std::fprintf(stderr,
                 "gdb: a second debugger from 127.0.0.1:%u refused: one is attached (one at a "
                 "time)\n",
                 ntohs(peer.sin_port));
    std::fflush(stderr);
    ::close(fd);
  }
}

void GdbServer::drop_client(const char* why) {
  if (client_ < 0) return;
  ::close(client_);
  client_ = -1;
  in_.clear();
  waiting_stop_ = false;
  discarding_ = false;
  // Breakpoints left behind would halt the core with no debugger there to resume it.
  runner_.clear_debug_points();
  std::fprintf(stderr, "gdb: %s; the core runs on, port %u waits for the next debugger\n", why,
               port_);
  std::fflush(stderr);
}

bool GdbServer::receive(int timeout_ms) {
  pollfd p{client_, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms);
  // True means that the connection still stands, not that data came; only an orderly close or a
  // real error gives false.
  if (r <= 0) return true;
  char buf[4096];
  const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

// A client that stops reading fills the socket: it is waited for (the
// stall watch told that the core stands) up to the send time-out, then
// dropped.
void GdbServer::send_raw(const std::string& bytes) {
  size_t done = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (done < bytes.size() && client_ >= 0) {
    const ssize_t n =
        ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The wait may last up to the send time-out, so the runner is told each time round that
        // the process is alive.
        runner_.keep_alive();
        if (std::chrono::steady_clock::now() - last_progress >
            std::chrono::milliseconds(send_timeout_ms_)) {
          char why[96];
          std::snprintf(why, sizeof why, "the debugger read nothing for %d ms; dropped",
                        send_timeout_ms_);
          drop_client(why);
          return;
        }
        pollfd p{client_, POLLOUT, 0};
        ::poll(&p, 1, kIdleMs);
        continue;
      }
      return;  // the next receive sees the drop
    }
    done += static_cast<size_t>(n);
    // Any accepted bytes restart the clock, so a slow reader is kept and only a stalled one is
    // dropped.
    last_progress = std::chrono::steady_clock::now();
  }
}

void GdbServer::send_packet(const std::string& body) {
  // '#', two digits and the terminator fill the four bytes: "OK" goes out as "$OK#9a". The body is
  // not escaped, so it must not contain '#' or '$'. The whole packet is kept for a resend.
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", gdb_checksum(body));
  last_sent_ = "$" + body + tail;
  send_raw(last_sent_);
}

// Acknowledges good packets, refuses damaged ones; garbage between packets
// is skipped.
bool GdbServer::next_packet(std::string& packet, bool& interrupt) {
  interrupt = false;
  for (;;) {
    if (discarding_) {
      // The rest of an oversized packet is its data, not commands.
      const size_t hash = in_.find('#');
      // Until the '#' arrives the data is thrown away, so in_ does not grow; once it is there, it
      // is kept until both checksum digits follow.
      if (hash == std::string::npos || in_.size() < hash + 3) {
        if (hash == std::string::npos) in_.clear();
        return false;
      }
      in_.erase(0, hash + 3);
      discarding_ = false;
      // Acknowledged although refused: a '-' would make gdb send the same oversized packet again.
      send_raw("+");
      send_packet("E01");
      continue;
    }
    size_t i = 0;
    while (i < in_.size() && in_[i] != '$') {
      // 0x03 is an interrupt only outside a packet; after a '$' it may be data. The caller sees
      // false with `interrupt` set and must call again for what follows.
      if (in_[i] == '\x03') {
        in_.erase(0, i + 1);
        interrupt = true;
        return false;
      }
      if (in_[i] == '-' && !last_sent_.empty()) send_raw(last_sent_);
      ++i;
    }
    in_.erase(0, i);
    if (in_.empty()) return false;
    const size_t hash = in_.find('#');
    if (hash == std::string::npos) {
      if (in_.size() > kMaxPacket + 4) {
        ++bad_packets_;
        std::fprintf(stderr,
                     "gdb: a packet longer than %zu bytes; discarded to its end and refused\n",
                     kMaxPacket);
        std::fflush(stderr);
        in_.clear();
        discarding_ = true;
      }
      return false;
    }
    // The checksum digits may come in a later read; in_ stays as it is until then.
    if (in_.size() < hash + 3) return false;
    // The '$' is at 0, so the body has hash - 1 bytes and the largest allowed `hash` is kMaxPacket
    // + 1. In "$g#67" `hash` is 2, the body "g", and the packet takes hash + 3 = 5 bytes.
    if (hash > kMaxPacket + 1) {
      ++bad_packets_;
      std::fprintf(stderr,
                   "gdb: a packet longer than %zu bytes; discarded to its end and refused\n",
                   kMaxPacket);
      std::fflush(stderr);
      in_.erase(0, hash + 3);
      send_raw("+");
      send_packet("E01");
      continue;
    }
    const std::string body = in_.substr(1, hash - 1);
    const int h = gdb_hex_digit(in_[hash + 1]), l = gdb_hex_digit(in_[hash + 2]);
    // Removed before the checksum test, so that a damaged packet is gone when its repeat arrives.
    in_.erase(0, hash + 3);
    if (h < 0 || l < 0 || static_cast<unsigned>(h << 4 | l) != gdb_checksum(body)) {
      ++bad_packets_;
      std::fprintf(stderr, "gdb: a packet with a bad checksum; asked for it again\n");
      std::fflush(stderr);
      send_raw("-");
      continue;
    }
    send_raw("+");
    packet = body;
    return true;
  }
}

void GdbServer::poll() {
  if (client_ < 0) {
    // Attaching halts the core, as a probe does.
    if (accept_client(0)) runner_.request_halt();
    return;
  }
  refuse_others();
  if (!receive(0)) {
    drop_client("the debugger disconnected");
    return;
  }
  // After `monitor resume` gdb believes the core halted: its next packet halts it.
  if (!waiting_stop_ && in_.find('$') != std::string::npos) runner_.request_halt();
  // While the core runs only Ctrl-C means something; the rest waits.
  const size_t dollar = in_.find('$');
  const size_t brk = in_.find('\x03');
  // npos is the largest size_t, so the test also holds when there is no '$'. A 0x03 behind a '$'
  // is left for next_packet().
  if (brk != std::string::npos && brk < dollar) {
    // Taken out so that next_packet() does not see the same interrupt again; ctrl_c_ carries it to
    // halted(), which then reports T02.
    in_.erase(brk, 1);
    ctrl_c_ = true;
    runner_.request_halt();
  }
  if (in_.size() > 2 * kMaxPacket) {
    std::fprintf(stderr, "gdb: %zu bytes sent while the core runs; dropped\n", in_.size());
    std::fflush(stderr);
    in_.clear();
  }
}

void GdbServer::exited(int status) {
  if (client_ < 0) return;
  char b[8];
  // Only the low byte fits the two digits: status 3 gives "W03", 256 gives "W00".
  std::snprintf(b, sizeof b, "W%02x", status & 0xFF);
  send_packet(b);
  ::close(client_);
  client_ = -1;
}

void GdbServer::halted(const Halt& why) {
  runner_.keep_alive();
  auto last_idle = std::chrono::steady_clock::now();
  // Called on every pass, but acts at most once per kIdleMs, however fast packets arrive.
  auto tick = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_idle >= std::chrono::milliseconds(kIdleMs)) {
      last_idle = now;
      runner_.keep_alive();
      if (idle_) idle_();
    }
  };
  if (client_ < 0) {
    // Only the halt at the reset vector waits for a debugger.
    if (why.cause != HaltCause::Reset) return;
    std::fprintf(stderr, "gdb: halted at the reset vector; waiting for a debugger on port %u\n",
                 port_);
    std::fflush(stderr);
    while (!accept_client(kIdleMs)) tick();
  }
  protocol_.halted(why, ctrl_c_);
  // The flag belongs to one halt; left set, it would turn a later requested halt into an
  // interrupt.
  ctrl_c_ = false;
  // Only a client that resumed the core expects this packet. A newly attached one asks with '?',
  // and an unasked packet would be taken for the answer to another command.
  if (waiting_stop_) {
    waiting_stop_ = false;
    send_packet(protocol_.last_stop_reply());
  }
  for (;;) {
    std::string packet;
    bool interrupt = false;
    // Packets already buffered are served before receive() waits for more. Those behind a resuming
    // packet stay in in_ for poll() or the next halt.
    while (next_packet(packet, interrupt) || interrupt) {
      if (interrupt) continue;  // already halted
      if (handle(packet)) return;
      // A detach, a kill or a send time-out in handle() has closed the link without resuming the
      // core, so that is done here.
      if (client_ < 0) {
        runner_.resume(false);
        return;
      }
    }
    if (client_ < 0 || !receive(kIdleMs)) {
      drop_client("the debugger disconnected");
      runner_.resume(false);
      return;
    }
    refuse_others();
    tick();
  }
}

// Sends what the protocol says and does what the link is to do next; true
// when the core is to run again.
bool GdbServer::handle(const std::string& packet) {
  // For a resuming packet the protocol has already called the target's resume(); what remains is
  // to leave halted().
  const GdbReply r = protocol_.handle(packet);
  for (const std::string& line : r.console) send_packet(line);
  if (r.send) send_packet(r.reply);
  switch (r.then) {
    case GdbReply::Then::Stay:
      return false;
    case GdbReply::Then::Resume:
      if (client_ >= 0) waiting_stop_ = true;
      return true;
    // waiting_stop_ stays false, which is how poll() knows that the next packet must halt the
    // core.
    case GdbReply::Then::ResumeSilently:
      return true;
    case GdbReply::Then::Drop:
      drop_client(r.why.c_str());
      return false;
  }
  return false;
}

}  // namespace emu
