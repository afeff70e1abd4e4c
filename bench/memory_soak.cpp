// Memory over long runs: zelvik3-sim on a pseudo-terminal (the clock follows
// the wall), native or on the flash image, through three loads, each for
// --seconds of wall time:
//   idle    PC mode entered, then nothing (the main loop spins);
//   stream  captures back to back through zelvik3-pc (the line kept busy);
//   flood   random bytes into the scope's receiver as fast as the pty takes
//           them, up to --flood-mb.
// The simulator's resident set (VmRSS) is sampled every second from the
// moment the load starts; the soak fails when it grows by more than
// --limit-mb over a load. An hour each is the goal:
//   zelvik3_memory_soak --seconds 3600 [--image build/target/deliverables/Zelvik3.elf]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Defaults that the command line overrides. The modes run in order, each on a simulator of its
// own.
struct Options {
  std::string sim = ZELVIK3_SIM;  // --sim: another build's, to compare
  std::string image;
  double seconds = 60;
  double limit_mb = 8;
  double flood_mb = 200;
  std::vector<std::string> modes = {"idle", "stream", "flood"};
};

// Skips the six characters of "VmRSS:", then strtol passes the blanks and stops at the unit:
// "VmRSS:   12345 kB" gives 12345. A process that has exited but is not yet reaped has no such
// line, so it gives -1, which soak takes as the end of the simulator.
long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Runs a command, its output discarded; its exit status.
int run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves alone the stdio buffers copied from the parent,
    // which exit would flush a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes 128, so callers that test for 0 count it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Owns the simulator process and the read end of its stderr. The destructor ends and reaps the
// process, so every return from soak cleans it up.
class Sim {
 public:
  Sim(const Options& o, double seconds) {
    int in[2], err[2];
    // On failure both members stay -1. poll ignores a negative descriptor, so port() then waits
    // out its 30 s and returns nothing.
    if (pipe(in) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(err[1], 2);
      // If the child kept this write end, its own stdin would never reach end of file.
      close(in[1]);
      close(err[0]);
      std::vector<std::string> args = {o.sim, "--headless", "--serial", "pty", "--script", "-"};
      if (!o.image.empty()) {
        args.push_back("--image");
        args.push_back(o.image);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy closed, read() reports end of file once the simulator exits, and
    // port() can give up early.
    close(err[1]);
    err_ = err[0];
    // The script outlasts the load by 60 s to leave time for finding the port and connecting: 60 s
    // of load gives "wait 120s".
    const std::string script = "wait " + std::to_string(static_cast<long>(seconds) + 60) + "s\n";
    if (write(in[1], script.data(), script.size()) < 0) std::perror("script");
    close(in[1]);
  }
  ~Sim() {
    // The test matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }
  pid_t pid() const { return pid_; }
  // The pty's path from "serial: PATH".
  std::optional<std::string> port() {
    std::string text;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      pollfd p{err_, POLLIN, 0};
      // The short timeout brings the loop back to check its 30 s deadline even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      // Text is gathered across reads because the line may arrive in pieces.
      text.append(buf, static_cast<size_t>(n));
      const size_t at = text.find("serial: ");
      const size_t nl = at == std::string::npos ? at : text.find('\n', at);
      // Waits for the newline so that a half-received path is never returned. For "serial:
      // /dev/pts/3" at offset 0 the newline is at 18, and substr(8, 10) gives "/dev/pts/3".
      if (nl != std::string::npos) return text.substr(at + 8, nl - at - 8);
    }
    return std::nullopt;
  }
  // Keeps the simulator's stderr from filling its pipe.
  void drain() {
    char buf[4096];
    pollfd p{err_, POLLIN, 0};
    // A zero timeout makes this return as soon as the pipe is empty; read is called only when it
    // cannot block.
    while (::poll(&p, 1, 0) > 0 && read(err_, buf, sizeof buf) > 0) {
    }
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
};

struct Result {
  long start_kib = 0, end_kib = 0, max_kib = 0;
  double detail = 0;  // captures done, or MB flooded
};

// False means the load could not be run or the simulator ended during it. Memory growth is judged
// by main from r.
bool soak(const Options& o, const std::string& mode, Result& r) {
  Sim sim(o, o.seconds);
  const auto port = sim.port();
  if (!port) {
    std::printf("  %s: the simulator gave no serial port\n", mode.c_str());
    return false;
  }
  const std::string pc = ZELVIK3_PC;
  bool connected = false;
  // Retries while the scope starts: 120 failures include 30 s of pauses, plus the time the
  // commands take.
  for (int i = 0; i < 120 && !connected; ++i) {
    connected = run({pc, "--port", *port, "connect"}) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sim.drain();
  }
  if (!connected) {
    std::printf("  %s: the scope never answered connect\n", mode.c_str());
    return false;
  }
  int fd = -1;
  // Non-blocking, so a full pty returns an error and the loop can go on draining and sampling.
  // O_NOCTTY keeps the pty from becoming this program's controlling terminal.
  if (mode == "flood") fd = open(port->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  // The fixed seed gives the same byte sequence in every run.
  std::mt19937 rng(1);
  std::vector<uint8_t> junk(4096);
  uint64_t flooded = 0;
  std::string dir = support::temp_template("zelvik3-soak");
  // mkdtemp fills in the template in place, so dir names the real folder afterwards.
  if (mkdtemp(dir.data()) == nullptr) {
    std::printf("  %s: cannot make a temporary folder %s\n", mode.c_str(), dir.c_str());
    return false;
  }
  const std::string csv = dir + "/capture.csv";
  // The baseline is taken after connecting, so memory claimed during start-up does not count as
  // growth.
  r.start_kib = r.max_kib = rss_kib(sim.pid());
  const auto t0 = Clock::now();
  auto next_sample = t0 + std::chrono::seconds(1);
  while (Clock::now() - t0 < std::chrono::duration<double>(o.seconds)) {
    if (mode == "stream") {
      if (run({pc, "--port", *port, "--state", csv + ".state", "capture", "--channel", "a",
               "--samples", "4096", "--vdiv", "1V", "--timebase", "100us", "--no-plot", "--out",
               csv}) == 0)
        ++r.detail;
    } else if (mode == "flood" && fd >= 0 && flooded < o.flood_mb * 1e6) {
      for (uint8_t& b : junk) b = static_cast<uint8_t>(rng());
      const ssize_t n = write(fd, junk.data(), junk.size());
      // A write may take only part of the buffer, so only the accepted bytes count towards the
      // cap.
      if (n > 0) flooded += static_cast<uint64_t>(n);
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // Idle waits here, and so does flood once its cap is reached (200e6 bytes by default) or if
      // the port could not be opened.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sim.drain();
    if (Clock::now() >= next_sample) {
      // Advances from the previous due time, not from now. After a capture of 3 s the missed
      // samples are taken one per pass until the schedule catches up.
      next_sample += std::chrono::seconds(1);
      const long kib = rss_kib(sim.pid());
      if (kib < 0) {
        std::printf("  %s: the simulator ended early\n", mode.c_str());
        return false;
      }
      r.max_kib = std::max(r.max_kib, kib);
      r.end_kib = kib;
    }
  }
  if (fd >= 0) close(fd);
  std::remove(csv.c_str());
  std::remove((csv + ".state").c_str());
  // rmdir removes only an empty folder, so both files go first.
  rmdir(dir.c_str());
  if (mode == "flood") r.detail = static_cast<double>(flooded) / 1e6;
  r.end_kib = rss_kib(sim.pid());
  r.max_kib = std::max(r.max_kib, r.end_kib);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zelvik3_memory_soak: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--image") {
      o.image = value();
    } else if (a == "--sim") {
      o.sim = value();
    } else if (a == "--seconds") {
      o.seconds = std::atof(value().c_str());
    } else if (a == "--limit-mb") {
      o.limit_mb = std::atof(value().c_str());
    } else if (a == "--flood-mb") {
      o.flood_mb = std::atof(value().c_str());
    } else if (a == "--mode") {
      o.modes = {value()};
    } else {
      std::fprintf(stderr,
                   "usage: zelvik3_memory_soak [--sim PATH] [--image ELF] [--seconds N] [--mode "
                   "idle|stream|flood] [--limit-mb M] [--flood-mb M]\n");
      return 2;
    }
  }
  std::printf("memory soak: %s, %.0f s a load, limit +%.1f MB\n",
              o.image.empty() ? "native build" : o.image.c_str(), o.seconds, o.limit_mb);
  bool ok = true;
  for (const std::string& mode : o.modes) {
    Result r;
    if (!soak(o, mode, r)) {
      // A load that fails to run fails the whole soak, but the remaining loads still run.
      ok = false;
      continue;
    }
    // Compares the end with the start, so a peak that falls back passes. From 10240 to 20480 KiB
    // is +10.0 MB and misses the default limit of 8; shrinking gives a negative growth and meets
    // it.
    const double growth = (r.end_kib - r.start_kib) / 1024.0;
    const bool met = growth <= o.limit_mb;
    ok = ok && met;
    std::printf("  %-6s RSS %.1f MB -> %.1f MB (largest %.1f MB), %+.1f MB%s%s\n", mode.c_str(),
                r.start_kib / 1024.0, r.end_kib / 1024.0, r.max_kib / 1024.0, growth,
                mode == "stream"
                    ? (", " + std::to_string(static_cast<long>(r.detail)) + " captures").c_str()
                : mode == "flood"
                    ? (", " + std::to_string(static_cast<long>(r.detail)) + " MB sent").c_str()
                    : "",
                met ? " (met)" : " (MISSED)");
  }
  return ok ? 0 : 1;
}
