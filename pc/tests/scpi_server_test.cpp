// `zelvik3-pc serve` as a user runs it, in front of the scripted scope on a
// real pseudo-terminal, driven over real TCP sockets: what a careless or
// hostile client does never costs the other clients or the scope.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "protocol.hpp"
#include "scpi_instrument.hpp"
#include "scpi_server.hpp"
#include "scripted_scope.hpp"
#include "temp_dir.h"

extern char** environ;

namespace zelvik3::pc::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The server as a child process; its standard error is read up to the
// "listening on" line.
class Server {
 public:
  explicit Server(std::vector<std::string> args) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), ZELVIK3_PC_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, ZELVIK3_PC_EXE, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    err_fd_ = p[0];
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(err_fd_);
  }
  // The port of "listening on 127.0.0.1:PORT"; 0 if the line never came.
  int port() {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      const std::string text = "\n" + err_;
      auto at = text.find("\nlistening on ");
      if (at != std::string::npos && text.find('\n', at + 1) != std::string::npos) {
        const std::size_t from = at + 14, to = text.find('\n', from);
        listening_ = text.substr(from, to - from);
        return std::stoi(listening_.substr(listening_.rfind(':') + 1));
      }
      if (!pump(100)) return 0;
    }
    return 0;
  }
  const std::string& listening() const { return listening_; }
  // Ends it with `sig`; returns its exit status (128 + signal if killed).
  int stop(int sig) {
    ::kill(pid_, sig);
    while (pump(100)) {
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  int wait() { return stop(0); }
  const std::string& err() const { return err_; }

 private:
  bool pump(int ms) {
    pollfd p{err_fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char b[4096];
    const ssize_t n = ::read(err_fd_, b, sizeof b);
    if (n <= 0) return false;
    err_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_, listening_;
};

class Conn {
 public:
  explicit Conn(int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(); }
  bool ok() const { return ok_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until `n` bytes or a newline ends what came; "" on time-out or EOF.
  std::string line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      if (!fill(deadline)) break;
    }
    return "";
  }
  std::string bytes(std::size_t n) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (buf_.size() < n && fill(deadline)) {
    }
    std::string b = buf_.substr(0, n);
    buf_.erase(0, b.size());
    return b;
  }
  // True once the server has closed the connection.
  bool closed_by_server() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (fill(deadline)) {
    }
    return eof_;
  }
  std::string query(const std::string& q,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    send(q + "\n");
    return line(limit);
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (ms.count() <= 0 || ::poll(&p, 1, static_cast<int>(ms.count())) <= 0) return false;
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool ok_ = false, eof_ = false;
  std::string buf_;
};

class ScpiServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tpl = support::temp_template("zelvik3-scpi-test");
    ASSERT_NE(::mkdtemp(tpl.data()), nullptr) << tpl;
    dir_ = tpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> args(const std::string& listen = "127.0.0.1:0") {
    return {"--port", scope_.port(), "--state", (dir_ / "state").string(), "--timeout", "500",
            "serve",  "--listen",    listen};
  }
  ScriptedScope scope_;
  fs::path dir_;
};

TEST_F(ScpiServer, ServesUntilSigtermAndLeavesThePcMode) {
  for (int sig : {SIGTERM, SIGINT}) {
    scope_.pc_mode = false;
    Server server(args());
    const int port = server.port();
    ASSERT_GT(port, 0) << server.err();
    EXPECT_EQ(server.listening(), "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(scope_.pc_mode);
    Conn c(port);
    EXPECT_EQ(c.query("*IDN?"), "Zelvik3,Zelvik3 oscilloscope," + scope_.port() + ",zelvik3-pc " +
                                    std::string(ZELVIK3_VERSION));
    // A connected client does not keep the server from ending.
    EXPECT_EQ(server.stop(sig), 0) << server.err();
    EXPECT_FALSE(scope_.pc_mode);
    const auto frames = scope_.received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[1], static_cast<std::uint8_t>(protocol::Command::exit_host_mode));
    EXPECT_TRUE(c.closed_by_server());
  }
}

TEST_F(ScpiServer, BadListenAddressesAndAMissingScopeFailBeforeListening) {
  for (const char* listen : {"127.0.0.1", "127.0.0.1:99999", ":5025", "127.0.0.1:x"}) {
    Server server(args(listen));
    EXPECT_EQ(server.wait(), 2) << listen << ": " << server.err();
    EXPECT_NE(server.err().find("--listen"), std::string::npos) << server.err();
  }
  EXPECT_TRUE(scope_.received().empty());
  scope_.silent = true;
  std::vector<std::string> a = args();
  a.insert(a.end(), {"--wait", "300"});
  Server server(a);
  EXPECT_EQ(server.wait(), 4) << server.err();  // connect gave up, nothing listens
  EXPECT_EQ(server.err().find("listening on"), std::string::npos) << server.err();
}

TEST_F(ScpiServer, AnotherAddressThanLoopbackIsWarnedAbout) {
  {
    Server server(args("0.0.0.0:0"));
    ASSERT_GT(server.port(), 0) << server.err();
    EXPECT_NE(server.err().find("no authentication"), std::string::npos) << server.err();
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  Server local(args("127.0.0.1:0"));
  ASSERT_GT(local.port(), 0) << local.err();
  EXPECT_EQ(local.err().find("warning"), std::string::npos) << local.err();
}

// Lines past the bound, binary junk and bytes without a newline cost the
// client an error each, and its next line is served.
TEST_F(ScpiServer, OversizedLinesAndJunkAreRefusedAndTheConnectionStays) {
  Server server(args());
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  Conn c(port);
  c.send(std::string(kScpiMaxLine + 1, 'A') + "\n");
  c.send(std::string(100000, ':') + "\n");  // in pieces, still one line
  c.send(":CHAN1:SCAL? " + std::string(kScpiMaxLine, ' ') + "\n");
  EXPECT_EQ(c.query("*OPC?"), "1");
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(c.query(":SYST:ERR?").substr(0, 30), "-363,\"Input buffer overrun;a l");
  EXPECT_EQ(c.query(":SYST:ERR?"), "0,\"No error\"");
  // Junk with newlines in it: one error per line, nothing sent to the scope.
  std::mt19937 rng(7);
  std::string junk;
  for (int k = 0; k < 4000; ++k) junk += static_cast<char>(rng() % 256);
  const auto frames_before = scope_.received().size();
  c.send(junk + "\n");
  EXPECT_EQ(c.query("*OPC?").back(), '1');  // a stray answer to a ? in the junk may come first
  EXPECT_EQ(scope_.received().size(), frames_before);
  EXPECT_EQ(c.query(":CHAN1:SCAL 0.5;:CHAN1:SCAL?"), "5.000000E-01");
}

// A client that goes away while its answer streams: the others and the
// scope go on.
TEST_F(ScpiServer, AClientLeavingMidTransferCostsNobodyElse) {
  Server server(args());
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  Conn other(port);
  ASSERT_EQ(other.query(":WAV:FORM ASC;POIN 100000;FORM?"), "ASC");
  for (int round = 0; round < 3; ++round) {
    Conn leaving(port, 4096);
    leaving.send(":TIM:SCAL 250ns;:WAV:FORM ASC;POIN 200000;DATA?\n");
    EXPECT_EQ(leaving.bytes(100).size(), 100u);
    leaving.close();
    ASSERT_EQ(other.query("*IDN?").substr(0, 8), "Zelvik3,");
  }
  other.send(":WAV:DATA?\n");
  const std::string data = other.line();
  EXPECT_EQ(std::count(data.begin(), data.end(), ',') + 1, 100000);
  EXPECT_EQ(other.query(":SYST:ERR?"), "0,\"No error\"");
  EXPECT_TRUE(scope_.pc_mode);
}

// The most clients the server takes all get their answers, in turn; one
// more is closed at once.
TEST_F(ScpiServer, ManyClientsAreServedAndOneTooManyIsClosed) {
  Server server(args());
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  std::vector<std::unique_ptr<Conn>> conns;
  for (std::size_t k = 0; k < kScpiMaxClients; ++k) {
    conns.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(conns.back()->ok());
  }
  // Each has its own error queue and waveform settings.
  for (std::size_t k = 0; k < conns.size(); ++k) {
    conns[k]->send(":WAV:POIN " + std::to_string(k + 1) + ";:NOPE" + std::to_string(k) +
                   "\n:WAV:DATA?\n");
  }
  for (std::size_t k = 0; k < conns.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    const std::string head = "#" + std::to_string(n.size()) + n;
    EXPECT_EQ(conns[k]->bytes(head.size()), head);
    EXPECT_EQ(conns[k]->bytes(k + 2).size(), k + 2);
    EXPECT_EQ(conns[k]->query(":SYST:ERR?"),
              "-113,\"Undefined header;NOPE" + std::to_string(k) + "\"");
  }
  Conn extra(port);
  EXPECT_TRUE(extra.closed_by_server());
  conns.pop_back();
  // Once one has gone, there is room again.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string answer;
  while (answer.empty() && Clock::now() < deadline) {
    Conn again(port);
    answer = again.query("*OPC?", std::chrono::milliseconds(500));
  }
  EXPECT_EQ(answer, "1");
  EXPECT_EQ(server.stop(SIGTERM), 0);
  EXPECT_NE(server.err().find("clients are connected"), std::string::npos) << server.err();
}

// A new message before the answer to the last one was read: that answer is
// dropped and the error queue says so.
TEST_F(ScpiServer, ANewMessageBeforeTheAnswerWasReadInterruptsIt) {
  Server server(args());
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  scope_.set_pattern(std::vector<std::uint8_t>(1, 0));  // "-0.0516," each at 10 mV/div
  Conn c(port, 4096);
  c.send(":CHAN1:SCAL 10mV;:TIM:SCAL 250ns;:WAV:FORM ASC;POIN 262143;DATA?\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.send("*IDN?\n");
  std::string all;
  for (;;) {
    std::string l = c.line();
    if (l.empty()) break;
    all += l;
    if (l.find("Zelvik3,") != std::string::npos) break;
  }
  ASSERT_NE(all.find("Zelvik3,"), std::string::npos);
  EXPECT_LT(all.size(), 262143u * 8);  // not the whole waveform
  EXPECT_EQ(c.query(":SYST:ERR?"), "-410,\"Query INTERRUPTED\"");
}

}  // namespace
}  // namespace zelvik3::pc::testing
