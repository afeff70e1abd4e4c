#include "run_control.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace sim {

namespace {

std::atomic<bool> g_interrupted{false};
const board::Clock* g_clock = nullptr;

void on_interrupt(int) { g_interrupted.store(true); }

// Only async-signal-safe calls here: the firmware's state is unknown.
[[maybe_unused]] void put(const char* s) {
  ssize_t r = ::write(2, s, std::strlen(s));
  (void)r;
}

[[maybe_unused]] void put_number(uint64_t v) {
  char buf[24];
  int i = sizeof buf;
  buf[--i] = 0;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 0);
  put(buf + i);
}

[[maybe_unused]] void on_crash(int sig) {
  const char* name = sig == SIGSEGV  ? "SIGSEGV"
                     : sig == SIGBUS ? "SIGBUS"
                     : sig == SIGFPE ? "SIGFPE"
                                     : "SIGILL";
  put("zelvik3-sim: hard fault: the firmware crashed (");
  put(name);
  put(")");
  if (g_clock != nullptr) {
    const uint64_t t = g_clock->now();
    put(" at ");
    put_number(t / board::kUnitsPerUs);
    put(" us of virtual time");
  }
  put("\n");
  _exit(kExitFault);
}

}  // namespace

RunControl::RunControl(board::Board& b) : board_(b) {}

void RunControl::add_finisher(std::function<void(int&)> fn) { finishers_.push_back(std::move(fn)); }

bool RunControl::interrupted() { return g_interrupted.load(); }

void RunControl::install() {
  g_clock = &board_.clock();
  board_.set_end_handler([this](int status, const std::string& reason) { finish(status, reason); });
  board_.set_complaint_handler([this](const std::string& msg) {
    std::fprintf(stderr, "board complaint: %s\n", msg.c_str());
    if (!finishing_) board_.end_run(kExitFault, "firmware fault: a device model complained");
  });

  // A crash of the native firmware may come from a blown stack: handle it on
  // a stack of its own. Under AddressSanitizer its own report says more.
#ifndef __SANITIZE_ADDRESS__
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction crash {};
  crash.sa_handler = on_crash;
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &crash, nullptr);
#endif

  struct sigaction stop {};
  stop.sa_handler = on_interrupt;
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void RunControl::finish(int status, const std::string& reason) {
  // A finisher that itself ends the run (a complaint while writing back)
  // must not loop.
  if (finishing_) {
    std::fprintf(stderr, "zelvik3-sim: %s\n", reason.c_str());
    std::fflush(nullptr);
    _exit(status);
  }
  finishing_ = true;
  for (auto& fn : finishers_) fn(status);
  board_.trace().flush();
  char when[96];
  std::snprintf(when, sizeof when, " (virtual time %.6f s, %llu bus accesses)",
                static_cast<double>(board_.clock().now()) / board::kUnitsPerSecond,
                static_cast<unsigned long long>(board_.accesses()));
  std::fprintf(stderr, "zelvik3-sim: %s%s\n", reason.c_str(), when);
  std::fflush(nullptr);
  // Threads (watchdog) and the firmware's own state are left as they are.
  _exit(status);
}

}  // namespace sim
