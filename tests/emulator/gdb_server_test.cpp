// The GDB server over a real loopback socket, against the runner on a small
// image (a loop that counts into RAM) that runs: breakpoints, steps,
// watchpoints, Ctrl-C, faults, and what the line does with damaged packets,
// a port in use and a client that goes away. The packets' own answers are
// fed as strings in gdb_protocol_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gdb_hex.h"
#include "gdb_server.h"
#include "image_fixture.h"

namespace {

// A debugger's end of the line, raw.
class Client {
 public:
  // `receive_buffer`: the socket's, when not the system's (a small one fills at once).
  explicit Client(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  bool ok() const { return ok_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void raw(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  static std::string frame(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    char t[4];
    std::snprintf(t, sizeof t, "#%02x", sum & 0xFF);
    return "$" + body + t;
  }
  // Sends a packet and returns the reply's body ("<timeout>" if none came).
  std::string ask(const std::string& body) {
    raw(frame(body));
    return reply();
  }
  // The next packet's body, acknowledging it; acks before it are skipped.
  std::string reply(int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const size_t d = in_.find('$');
      if (d != std::string::npos) {
        const size_t h = in_.find('#', d);
        if (h != std::string::npos && in_.size() >= h + 3) {
          const std::string body = in_.substr(d + 1, h - d - 1);
          acks_ += in_.substr(0, d);
          in_.erase(0, h + 3);
          raw("+");
          return body;
        }
      }
      if (!fill(end)) return "<timeout>";
    }
  }
  // Bytes other than packets seen so far ('+', '-').
  std::string acks() {
    fill(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    const size_t d = in_.find('$');
    acks_ += in_.substr(0, d);
    in_.erase(0, d == std::string::npos ? in_.size() : d);
    std::string a;
    a.swap(acks_);
    return a;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false;
  std::string in_, acks_;
};

using gdbhex::from_le;
using gdbhex::hex_addr;
using gdbhex::le;

class GdbServerTest : public ImageFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start("debug"));
    if (IsSkipped()) return;
    std::string error;
    server_ = emu::GdbServer::listen(*runner_, 0, error);
    ASSERT_TRUE(server_) << error;
    // As --gdb-wait: the core waits at the reset vector for the first client.
    runner_->attach(server_.get(), true);
    tick();
    thread_ = std::thread([this] { runner_->run(); });
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
  }
  // The server's poll and the end of the test, every 100 us of virtual time.
  void tick() {
    board_.clock().schedule_in(board::us(100), [this] {
      server_->poll();
      if (done_) {
        runner_->stop();
        return;
      }
      tick();
    });
  }
  // Attaches and waits for the halt: `?` answers once the core stands.
  void attach(Client& c) {
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.ask("?"), "S05");
  }
  uint32_t pc(Client& c) { return from_le(c.ask("pf")); }
  uint32_t ram_word(Client& c, uint32_t a) { return from_le(c.ask("m" + hex_addr(a) + ",4")); }

  std::unique_ptr<emu::GdbServer> server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

TEST_F(GdbServerTest, BreakpointStepWatchpointAndCtrlC) {
  Client c(server_->port());
  attach(c);
  const uint32_t store = sym("store"), after = sym("after_store"), counter = sym("counter");
  ASSERT_EQ(c.ask("Z1," + hex_addr(store) + ",2"), "OK");
  ASSERT_EQ(c.ask("vCont;c"), "T05hwbreak:;");
  EXPECT_EQ(pc(c), store);
  EXPECT_EQ(ram_word(c, counter), 0u);  // the store has not run
  // A step executes the store and no more.
  EXPECT_EQ(c.ask("vCont;s:1"), "T05");
  EXPECT_EQ(pc(c), after);
  EXPECT_EQ(ram_word(c, counter), 1u);
  // Continuing from the breakpoint comes back to it once round the loop.
  EXPECT_EQ(c.ask("c"), "T05hwbreak:;");
  EXPECT_EQ(ram_word(c, counter), 1u);
  EXPECT_EQ(c.ask("z1," + hex_addr(store) + ",2"), "OK");
  // A write watchpoint stops after the store, naming the address.
  ASSERT_EQ(c.ask("Z2," + hex_addr(counter) + ",4"), "OK");
  char w[40];
  std::snprintf(w, sizeof w, "T05watch:%08x;", counter);
  EXPECT_EQ(c.ask("c"), w);
  EXPECT_EQ(pc(c), after);
  EXPECT_EQ(ram_word(c, counter), 2u);
  EXPECT_EQ(c.ask("z2," + hex_addr(counter) + ",4"), "OK");
  // A read watchpoint on `probe`, read by the next instruction.
  ASSERT_EQ(c.ask("Z3," + hex_addr(counter + 4) + ",4"), "OK");
  std::snprintf(w, sizeof w, "T05rwatch:%08x;", counter + 4);
  EXPECT_EQ(c.ask("c"), w);
  EXPECT_EQ(c.ask("z3," + hex_addr(counter + 4) + ",4"), "OK");
  // Watchpoints outside RAM are refused.
  EXPECT_EQ(c.ask("Z2,40021000,4"), "E0E");
  // Running freely, Ctrl-C halts it.
  c.raw(Client::frame("c"));
  EXPECT_EQ(c.reply(300), "<timeout>");
  c.raw("\x03");
  EXPECT_EQ(c.reply(), "T02");
  EXPECT_EQ(c.ask("?"), "T02");
  EXPECT_GT(ram_word(c, counter), 1000u);
  // A breakpoint in the middle of the loop's translated code takes at once.
  ASSERT_EQ(c.ask("Z1," + hex_addr(store) + ",2"), "OK");
  EXPECT_EQ(c.ask("c"), "T05hwbreak:;");
  EXPECT_EQ(pc(c), store);
}

// A core that ran shows SysTick as it stands, and a debugger's reads leave
// COUNTFLAG set.
TEST_F(GdbServerTest, SysTickReadsAsItStandsAfterARun) {
  Client c(server_->port());
  attach(c);
  ASSERT_EQ(c.ask("Me000e014,4:" + le(100)), "OK");
  ASSERT_EQ(c.ask("Me000e010,4:" + le(5)), "OK");  // on, HCLK
  c.raw(Client::frame("c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.raw("\x03");
  ASSERT_EQ(c.reply(), "T02");
  EXPECT_EQ(from_le(c.ask("me000e010,4")), 0x10005u);
  EXPECT_EQ(from_le(c.ask("me000e010,4")), 0x10005u);
}

// Damaged, garbled and oversized packets are refused and the session goes
// on. (Bad arguments inside good packets: gdb_protocol_test.cpp.)
TEST_F(GdbServerTest, MalformedInputIsRefusedAndTheSessionGoesOn) {
  Client c(server_->port());
  attach(c);
  c.acks();
  c.raw("$g#00");  // wrong checksum
  EXPECT_EQ(c.acks(), "-");
  c.raw("garbage\x7f");
  EXPECT_EQ(c.ask("?"), "S05");
  c.raw("$" + std::string(20000, 'm'));  // longer than announced
  c.raw("#00");
  EXPECT_EQ(c.reply(), "E01");
  EXPECT_EQ(c.ask("mzz,4"), "E01");
  EXPECT_EQ(c.ask(""), "");
  // Console output goes out before the reply.
  EXPECT_EQ(c.ask("qRcmd," + std::string("666f6f")).substr(0, 1), "O");  // unknown: says so
  EXPECT_EQ(c.reply(), "OK");
  EXPECT_EQ(c.ask("?"), "S05");
}

// A client that goes away leaves the core running without its breakpoints;
// the next one attaches and halts it; a second server on the port is refused.
TEST_F(GdbServerTest, ClientThatDropsLeavesTheCoreRunningForTheNext) {
  {
    Client c(server_->port());
    attach(c);
    ASSERT_EQ(c.ask("Z1," + hex_addr(sym("store")) + ",2"), "OK");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client d(server_->port());
  attach(d);
  const uint32_t n = ram_word(d, sym("counter"));
  EXPECT_GT(n, 10u);  // it ran, past the old breakpoint
  d.raw(Client::frame("c"));
  EXPECT_EQ(d.reply(300), "<timeout>");
  d.raw("\x03");
  EXPECT_EQ(d.reply(), "T02");
  EXPECT_GT(ram_word(d, sym("counter")), n);
  EXPECT_EQ(d.ask("D"), "OK");

  std::string error;
  EXPECT_FALSE(emu::GdbServer::listen(*runner_, server_->port(), error));
  EXPECT_EQ(error, "port " + std::to_string(server_->port()) + " on 127.0.0.1 is in use");
}

// What an oversized packet holds, up to its end, is data: its '-' bytes ask
// for no resend, a packet start inside it is not run; one error answers it
// and the session goes on.
TEST_F(GdbServerTest, OversizedPacketIsDiscardedToItsEnd) {
  Client c(server_->port());
  attach(c);
  c.acks();
  std::string body = "X" + hex_addr(sym("probe")) + ",100000:";
  for (int i = 0; i < 4072; ++i) body += "-x";
  body += "$M" + hex_addr(sym("probe")) + ",4:55555555";
  body.resize(1 << 20, 'x');
  testing::internal::CaptureStderr();
  c.raw(Client::frame(body));
  EXPECT_EQ(c.reply(), "E01");
  EXPECT_EQ(c.acks(), "+");  // the packet acknowledged once, nothing resent
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("gdb: a packet longer than 16384 bytes; discarded to its end and refused"),
            std::string::npos)
      << log;
  EXPECT_EQ(ram_word(c, sym("probe")), 0u);
  EXPECT_EQ(c.ask("?"), "S05");
  EXPECT_EQ(c.reply(200), "<timeout>");  // nothing else was answered
}

// One debugger at a time: a second is refused at once, with a log line, and
// the first one's session goes on.
TEST_F(GdbServerTest, SecondDebuggerIsRefusedAtOnce) {
  Client c(server_->port());
  attach(c);
  for (bool core_runs : {false, true}) {
    if (core_runs) c.raw(Client::frame("c"));
    testing::internal::CaptureStderr();
    Client second(server_->port());
    ASSERT_TRUE(second.ok());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(second.reply(3000), "<timeout>");  // closed, not kept waiting
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gdb: a second debugger from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: one is attached"), std::string::npos) << log;
    if (core_runs) {
      c.raw("\x03");
      EXPECT_EQ(c.reply(), "T02");
    }
    EXPECT_EQ(c.ask("?"), core_runs ? "T02" : "S05");
  }
}

// A debugger that asks and never reads: the server waits for it (the run's
// stall watch sees progress meanwhile), drops it after the send time-out,
// and the run goes on for the next one.
TEST_F(GdbServerTest, ClientThatStopsReadingIsDroppedAndTheRunGoesOn) {
  server_->set_send_timeout_ms(400);
  {
    Client c(server_->port(), 4096);
    attach(c);
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += Client::frame("m20000000,1000");
    testing::internal::CaptureStderr();
    c.raw(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint64_t before = runner_->progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(runner_->progress(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("gdb: the debugger read nothing for 400 ms; dropped"), std::string::npos)
        << log;
  }
  Client d(server_->port());
  ASSERT_TRUE(d.ok());
  d.raw("\x03");
  EXPECT_EQ(d.ask("?").substr(0, 1), "S");
  EXPECT_GT(ram_word(d, sym("counter")), 0u);  // the core ran after the drop
}

// `monitor resume`: the core runs without gdb knowing; its next packet halts it.
TEST_F(GdbServerTest, MonitorResumeRunsUntilTheNextPacket) {
  Client c(server_->port());
  attach(c);
  const uint32_t n = ram_word(c, sym("counter"));
  const std::string said = c.ask("qRcmd," + std::string("726573756d65"));  // "resume"
  EXPECT_EQ(said.substr(0, 1), "O");
  EXPECT_EQ(c.reply(), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.ask("?"), "S05");
  EXPECT_GT(ram_word(c, sym("counter")), n + 100);
}

}  // namespace

namespace {

// A fault halts the core at HardFault_Handler's entry while a debugger is
// there; the faulting code here is an undefined instruction programmed into
// the free end of flash.
TEST_F(GdbServerTest, HardFaultHaltsAtTheHandler) {
  Client c(server_->port());
  attach(c);
  const uint32_t at = 0x0800FC00;
  ASSERT_EQ(c.ask("M" + hex_addr(at) + ",2:00de"), "OK");  // udf #0
  ASSERT_EQ(c.ask("P" + std::string("f") + "=" + le(at)), "OK");
  EXPECT_EQ(c.ask("c"), "T0b");
  EXPECT_EQ(pc(c), sym("HardFault_Handler") & ~1u);
  EXPECT_EQ(from_le(c.ask("p10")) & 0x1FFu, 3u);  // IPSR: HardFault
}

// BKPT with a debugger attached halts at the instruction, no fault.
TEST_F(GdbServerTest, BkptHaltsTheCore) {
  Client c(server_->port());
  attach(c);
  const uint32_t at = 0x0800FC00;
  ASSERT_EQ(c.ask("M" + hex_addr(at) + ",4:00be00be"), "OK");  // bkpt #0; bkpt #0
  ASSERT_EQ(c.ask("Pf=" + le(at)), "OK");
  EXPECT_EQ(c.ask("c"), "T05");
  EXPECT_EQ(pc(c), at);
  ASSERT_EQ(c.ask("Pf=" + le(at + 2)), "OK");  // past it, as a user does
  EXPECT_EQ(c.ask("c"), "T05");
  EXPECT_EQ(pc(c), at + 2);
  EXPECT_EQ(from_le(c.ask("p10")) & 0x1FFu, 0u);  // still thread mode
}

}  // namespace
