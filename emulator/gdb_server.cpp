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

#include <unicorn/unicorn.h>

namespace emu {

namespace {

constexpr size_t kMaxPacket = 0x4000;  // what we accept; we announce 0x4000
constexpr int kIdleMs = 20;

const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "<architecture>arm</architecture>\n"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "<reg name=\"r1\" bitsize=\"32\"/>\n<reg name=\"r2\" bitsize=\"32\"/>\n"
    "<reg name=\"r3\" bitsize=\"32\"/>\n<reg name=\"r4\" bitsize=\"32\"/>\n"
    "<reg name=\"r5\" bitsize=\"32\"/>\n<reg name=\"r6\" bitsize=\"32\"/>\n"
    "<reg name=\"r7\" bitsize=\"32\"/>\n<reg name=\"r8\" bitsize=\"32\"/>\n"
    "<reg name=\"r9\" bitsize=\"32\"/>\n<reg name=\"r10\" bitsize=\"32\"/>\n"
    "<reg name=\"r11\" bitsize=\"32\"/>\n<reg name=\"r12\" bitsize=\"32\"/>\n"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "<reg name=\"lr\" bitsize=\"32\"/>\n"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
    "</feature>\n"
    "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "<reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"system\"/>\n"
    "<reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"basepri\" bitsize=\"32\" regnum=\"20\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"faultmask\" bitsize=\"32\" regnum=\"21\" type=\"int\" group=\"system\"/>\n"
    "<reg name=\"control\" bitsize=\"32\" regnum=\"22\" type=\"int\" group=\"system\"/>\n"
    "</feature>\n"
    "</target>\n";

// The alias of flash at 0, flash (1 KiB pages), RAM, the peripherals and the
// system control space: where the core reaches.
const char kMemoryMap[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
    "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
    "<memory-map>\n"
    "<memory type=\"rom\" start=\"0x00000000\" length=\"0x10000\"/>\n"
    "<memory type=\"flash\" start=\"0x08000000\" length=\"0x10000\">\n"
    "<property name=\"blocksize\">0x400</property>\n"
    "</memory>\n"
    "<memory type=\"ram\" start=\"0x20000000\" length=\"0x5000\"/>\n"
    "<memory type=\"ram\" start=\"0x40000000\" length=\"0x20000000\"/>\n"
    "<memory type=\"ram\" start=\"0xe000e000\" length=\"0x1000\"/>\n"
    "</memory-map>\n";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole field of hex digits (at most 8) into `v`.
bool parse_hex(const std::string& s, uint32_t& v) {
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

bool parse_bytes(const std::string& s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    const int h = hex_digit(s[i]), l = hex_digit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<char>(h << 4 | l));
  }
  return true;
}

// The packet's checksum: its bytes' sum, modulo 256.
unsigned checksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return sum & 0xFFu;
}

std::string to_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

std::string le_word(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

bool parse_le_word(const std::string& s, uint32_t& v) {
  std::string b;
  if (s.size() != 8 || !parse_bytes(s, b)) return false;
  v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[i]);
  return true;
}

// Binary data of X and vFlashWrite: '}' escapes the next byte (xor 0x20).
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '}' && i + 1 < s.size()) {
      out.push_back(static_cast<char>(s[++i] ^ 0x20));
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "ADDR,LEN" into both; false when either is not hex.
bool parse_range(const std::string& s, uint32_t& a, uint32_t& n) {
  const size_t comma = s.find(',');
  return comma != std::string::npos && parse_hex(s.substr(0, comma), a) &&
         parse_hex(s.substr(comma + 1), n);
}

std::string xfer_slice(const char* doc, const std::string& range) {
  uint32_t off, len;
  if (!parse_range(range, off, len)) return "E01";
  const std::string all(doc);
  if (off >= all.size()) return "l";
  const std::string part = all.substr(off, len);
  return (off + part.size() >= all.size() ? "l" : "m") + part;
}

}  // namespace

std::unique_ptr<GdbServer> GdbServer::listen(ImageRunner& runner, uint16_t port,
                                             std::string& error) {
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
  in_.clear();
  last_sent_.clear();
  waiting_stop_ = false;
  std::fprintf(stderr, "gdb: debugger attached from 127.0.0.1:%u\n", ntohs(peer.sin_port));
  std::fflush(stderr);
  return true;
}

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
  runner_.clear_debug_points();
  std::fprintf(stderr, "gdb: %s; the core runs on, port %u waits for the next debugger\n", why,
               port_);
  std::fflush(stderr);
}

bool GdbServer::receive(int timeout_ms) {
  pollfd p{client_, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms);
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
    last_progress = std::chrono::steady_clock::now();
  }
}

void GdbServer::send_packet(const std::string& body) {
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", checksum(body));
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
      if (hash == std::string::npos || in_.size() < hash + 3) {
        if (hash == std::string::npos) in_.clear();
        return false;
      }
      in_.erase(0, hash + 3);
      discarding_ = false;
      send_raw("+");
      send_packet("E01");
      continue;
    }
    size_t i = 0;
    while (i < in_.size() && in_[i] != '$') {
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
    if (in_.size() < hash + 3) return false;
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
    const int h = hex_digit(in_[hash + 1]), l = hex_digit(in_[hash + 2]);
    in_.erase(0, hash + 3);
    if (h < 0 || l < 0 || static_cast<unsigned>(h << 4 | l) != checksum(body)) {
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
  if (brk != std::string::npos && brk < dollar) {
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
  std::snprintf(b, sizeof b, "W%02x", status & 0xFF);
  send_packet(b);
  ::close(client_);
  client_ = -1;
}

std::string GdbServer::stop_reply(const Halt& why) const {
  char b[48];
  switch (why.cause) {
    case HaltCause::Request:
      return ctrl_c_ ? "T02" : "S05";
    case HaltCause::Fault:
      return "T0b";
    case HaltCause::Reset:
      return "S05";
    case HaltCause::Watch: {
      const char* kind = why.watch_kind == WatchKind::Write  ? "watch"
                         : why.watch_kind == WatchKind::Read ? "rwatch"
                                                             : "awatch";
      std::snprintf(b, sizeof b, "T05%s:%08x;", kind, why.watch_address);
      return b;
    }
    case HaltCause::Breakpoint:
      return "T05hwbreak:;";
    case HaltCause::Step:
    case HaltCause::Bkpt:
      break;
  }
  return "T05";
}

void GdbServer::halted(const Halt& why) {
  runner_.keep_alive();
  auto last_idle = std::chrono::steady_clock::now();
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
  last_reply_ = stop_reply(why);
  ctrl_c_ = false;
  if (waiting_stop_) {
    waiting_stop_ = false;
    send_packet(last_reply_);
  }
  for (;;) {
    std::string packet;
    bool interrupt = false;
    while (next_packet(packet, interrupt) || interrupt) {
      if (interrupt) continue;  // already halted
      if (handle(packet)) {
        if (client_ >= 0) waiting_stop_ = !silent_resume_;
        silent_resume_ = false;
        return;
      }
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

bool GdbServer::handle(const std::string& p) {
  if (p.empty()) {
    send_packet("");
    return false;
  }
  const char c = p[0];
  const std::string args = p.substr(1);
  auto resume_at = [&](const std::string& addr, bool step) {
    uint32_t a;
    if (!addr.empty()) {
      if (!parse_hex(addr, a)) {
        send_packet("E01");
        return false;
      }
      runner_.set_debug_reg(kRegPc, a);
    }
    runner_.resume(step);
    return true;
  };
  switch (c) {
    case '?':
      send_packet(last_reply_);
      return false;
    case 'g': {
      std::string s;
      for (unsigned n = 0; n < kDebugRegs; ++n) s += le_word(runner_.debug_reg(n));
      send_packet(s);
      return false;
    }
    case 'G': {
      if (args.size() != 8 * kDebugRegs) {
        send_packet("E01");
        return false;
      }
      uint32_t v[kDebugRegs];
      for (unsigned n = 0; n < kDebugRegs; ++n)
        if (!parse_le_word(args.substr(8 * n, 8), v[n])) {
          send_packet("E01");
          return false;
        }
      for (unsigned n = 0; n < kDebugRegs; ++n) runner_.set_debug_reg(n, v[n]);
      send_packet("OK");
      return false;
    }
    case 'p': {
      uint32_t n;
      if (!parse_hex(args, n) || n >= kDebugRegs) {
        send_packet("E01");
        return false;
      }
      send_packet(le_word(runner_.debug_reg(n)));
      return false;
    }
    case 'P': {
      const size_t eq = args.find('=');
      uint32_t n, v;
      if (eq == std::string::npos || !parse_hex(args.substr(0, eq), n) || n >= kDebugRegs ||
          !parse_le_word(args.substr(eq + 1), v)) {
        send_packet("E01");
        return false;
      }
      runner_.set_debug_reg(n, v);
      send_packet("OK");
      return false;
    }
    case 'm':
      send_packet(read_memory(args));
      return false;
    case 'M':
      send_packet(write_memory(args, false));
      return false;
    case 'X':
      send_packet(write_memory(args, true));
      return false;
    case 'Z':
    case 'z':
      send_packet(breakpoint(args, c == 'Z'));
      return false;
    case 'c':
    case 's':
      return resume_at(args, c == 's');
    case 'C':
    case 'S': {
      // The signal means nothing to the core.
      const size_t semi = args.find(';');
      return resume_at(semi == std::string::npos ? "" : args.substr(semi + 1), c == 'S');
    }
    case 'H':
    case 'T':
      send_packet("OK");
      return false;
    case 'D':
      send_packet("OK");
      drop_client("the debugger detached");
      return false;
    case 'k':
      drop_client("the debugger ended the session (kill)");
      return false;
    case 'q':
    case 'Q':
      send_packet(query(p));
      if (silent_resume_) {
        runner_.resume(false);
        return true;
      }
      return false;
    case 'v':
      if (p == "vCont?") {
        send_packet("vCont;c;C;s;S");
        return false;
      }
      if (p.rfind("vCont;", 0) == 0 && p.size() > 6) {
        // One thread: the first action is the one.
        const char a = p[6];
        if (a == 'c' || a == 'C') return resume_at("", false);
        if (a == 's' || a == 'S') return resume_at("", true);
        send_packet("E01");
        return false;
      }
      if (p.rfind("vFlash", 0) == 0) {
        send_packet(flash(p));
        return false;
      }
      send_packet("");
      return false;
    default:
      send_packet("");
      return false;
  }
}

std::string GdbServer::read_memory(const std::string& args) {
  uint32_t a, n;
  // Length 0 too: an empty reply would mean "not supported".
  if (!parse_range(args, a, n) || n == 0 || n > kMaxPacket / 2) return "E01";
  std::string bytes(n, '\0');
  std::string error;
  if (!runner_.debug_read(a, reinterpret_cast<uint8_t*>(bytes.data()), n, error)) {
    std::fprintf(stderr, "gdb: read of %u bytes at 0x%08X refused: %s\n", n, a, error.c_str());
    std::fflush(stderr);
    return "E14";
  }
  return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), n);
}

std::string GdbServer::write_memory(const std::string& args, bool binary) {
  const size_t colon = args.find(':');
  uint32_t a, n;
  if (colon == std::string::npos || !parse_range(args.substr(0, colon), a, n)) return "E01";
  std::string data;
  if (binary) {
    data = unescape(args.substr(colon + 1));
  } else if (!parse_bytes(args.substr(colon + 1), data)) {
    return "E01";
  }
  if (data.size() != n) return "E01";
  if (n == 0) return "OK";
  std::string error;
  if (!runner_.debug_write(a, reinterpret_cast<const uint8_t*>(data.data()), n, error)) {
    std::fprintf(stderr, "gdb: write of %u bytes at 0x%08X refused: %s\n", n, a, error.c_str());
    std::fflush(stderr);
    return "E14";
  }
  return "OK";
}

std::string GdbServer::breakpoint(const std::string& args, bool insert) {
  // TYPE,ADDR,KIND
  const size_t c1 = args.find(',');
  if (c1 != 1) return "E01";
  const size_t c2 = args.find(',', c1 + 1);
  uint32_t a, kind;
  if (c2 == std::string::npos || !parse_hex(args.substr(c1 + 1, c2 - c1 - 1), a) ||
      !parse_hex(args.substr(c2 + 1, args.find(';', c2) - c2 - 1), kind))
    return "E01";
  switch (args[0]) {
    case '0':
    case '1':
      if (insert) return runner_.add_breakpoint(a) ? "OK" : "E0E";
      runner_.remove_breakpoint(a);
      return "OK";
    case '2':
    case '3':
    case '4': {
      const WatchKind k = args[0] == '2'   ? WatchKind::Write
                          : args[0] == '3' ? WatchKind::Read
                                           : WatchKind::Access;
      if (insert) return runner_.add_watchpoint(a, kind, k) ? "OK" : "E0E";
      runner_.remove_watchpoint(a, kind, k);
      return "OK";
    }
    default:
      return "";
  }
}

std::string GdbServer::query(const std::string& p) {
  if (p.rfind("qSupported", 0) == 0)
    return "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;hwbreak+;"
           "vContSupported+";
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.rfind("qSymbol", 0) == 0) return "OK";
  if (p.rfind("qRcmd,", 0) == 0) return monitor(p.substr(6));
  if (p.rfind("qXfer:", 0) == 0) {
    // qXfer:OBJECT:read:ANNEX:OFF,LEN
    const size_t a = p.find(':', 6);
    const size_t b = a == std::string::npos ? a : p.find(':', a + 1);
    const size_t c = b == std::string::npos ? b : p.find(':', b + 1);
    if (c == std::string::npos || p.compare(a + 1, b - a - 1, "read") != 0) return "E01";
    return xfer(p.substr(6, a - 6), p.substr(b + 1, c - b - 1), p.substr(c + 1));
  }
  return "";
}

std::string GdbServer::xfer(const std::string& object, const std::string& annex,
                            const std::string& range) {
  if (object == "features") {
    if (annex != "target.xml") return "E00";
    return xfer_slice(kTargetXml, range);
  }
  if (object == "memory-map") return xfer_slice(kMemoryMap, range);
  return "";
}

std::string GdbServer::monitor(const std::string& hex_command) {
  std::string cmd;
  if (!parse_bytes(hex_command, cmd)) return "E01";
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
  auto say = [this](const std::string& text) {
    send_packet("O" + to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  char buf[256];
  if (cmd == "reset" || cmd == "reset halt" || cmd == "reset init") {
    runner_.reset_core();
    if (on_reset_) on_reset_();
    say("reset: halted at the reset vector (gdb: 'maintenance flush register-cache' shows "
        "the new registers)\n");
    return "OK";
  }
  if (cmd == "halt") {
    std::snprintf(buf, sizeof buf, "target halted: PC 0x%08x, xPSR 0x%08x\n",
                  runner_.debug_reg(kRegPc), runner_.debug_reg(kRegXpsr));
    say(buf);
    return "OK";
  }
  if (cmd == "resume") {
    say("resumed: the core runs; gdb still thinks it halted (its next command or Ctrl-C "
        "halts it)\n");
    silent_resume_ = true;
    return "OK";
  }
  if (cmd == "version") {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::snprintf(buf, sizeof buf,
                  "zelvik3-sim image runner: Cortex-M3 (STM32F103, IDCODE 0x%08X) on Unicorn "
                  "%u.%u; GDB remote protocol\n",
                  CoreRegs::kIdcode, major, minor);
    say(buf);
    return "OK";
  }
  if (cmd == "cycles") {
    std::string error;
    uint32_t cyccnt = 0;
    runner_.debug_read(0xE0001004u, reinterpret_cast<uint8_t*>(&cyccnt), 4, error);
    std::snprintf(buf, sizeof buf,
                  "cycles: %llu since reset (cycle model), virtual time %.6f s; DWT CYCCNT "
                  "0x%08x\n",
                  static_cast<unsigned long long>(runner_.stats().cycles),
                  static_cast<double>(runner_.virtual_time()) / board::kUnitsPerSecond, cyccnt);
    say(buf);
    return "OK";
  }
  if (cmd == "help" || cmd.empty()) {
    say("monitor commands:\n"
        "  halt        the core is halted (say where)\n"
        "  resume      let the core run (gdb does not know: Ctrl-C or any command halts it)\n"
        "  reset       restart from the reset vector, halted (also 'reset halt', 'reset init')\n"
        "  cycles      the cycle model's count, the virtual time and DWT CYCCNT\n"
        "  version     what this target is\n"
        "  help        this list\n");
    return "OK";
  }
  say("unknown monitor command \"" + cmd + "\" (try 'monitor help')\n");
  return "OK";
}

std::string GdbServer::flash(const std::string& p) {
  auto in_flash = [](uint32_t a, uint64_t n) {
    return a >= ImageRunner::kFlashBase &&
           a + n <= uint64_t{ImageRunner::kFlashBase} + ImageRunner::kFlashSize;
  };
  std::string error;
  if (p.rfind("vFlashErase:", 0) == 0) {
    uint32_t a, n;
    if (!parse_range(p.substr(12), a, n) || !in_flash(a, n)) return "E01";
    const std::string blank(n, '\xFF');
    return runner_.debug_write(a, reinterpret_cast<const uint8_t*>(blank.data()), n, error) ? "OK"
                                                                                            : "E14";
  }
  if (p.rfind("vFlashWrite:", 0) == 0) {
    const size_t colon = p.find(':', 12);
    uint32_t a;
    if (colon == std::string::npos || !parse_hex(p.substr(12, colon - 12), a)) return "E01";
    const std::string data = unescape(p.substr(colon + 1));
    if (!in_flash(a, data.size())) return "E01";
    return runner_.debug_write(a, reinterpret_cast<const uint8_t*>(data.data()), data.size(), error)
               ? "OK"
               : "E14";
  }
  if (p == "vFlashDone") return "OK";
  return "";
}

}  // namespace emu
